#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"
#include "Platform/HttpSession.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/SignatureAlgorithm.h"

namespace velk::jwt {

// One JSON Web Key as an org publishes it, by its text members ("kty", "kid", "n", "e", ...).
using JWKDictionary = std::map<std::string, std::string>;

// The token library's helpers for the validator and its key source.
class Utils {
public:
    // The text without one trailing "/" ("a//" gives "a/").
    static std::string removeTrailingSlash(const std::string& text);

    // Lenient base64url: "-" and "_" read as "+" and "/", "=" is added up to a multiple of four (counted on
    // the UTF-8 bytes), and characters outside the alphabet (line breaks, spaces) are skipped. No value when
    // there is no text or it does not decode.
    static std::optional<platform::Bytes> base64URLDecode(const std::optional<std::string>& text);

    // "RS256", "RS384" and "RS512" exactly; anything else has no hash.
    static std::optional<HashFunction> rsaHashFunction(std::string_view algorithmName);

    // The "kid" of a decoded token header: a text as it is, a number as written; no value when the bytes are
    // not a JSON object or have no "kid".
    static std::optional<std::string> keyIdentifier(const platform::Bytes& header);
    // The same of a header already read (any JSON value).
    static std::optional<std::string> keyIdentifier(const Json& header);
    // The same of a header's members (a parsed token's JSONWebToken::header()).
    static std::optional<std::string> keyIdentifier(const JSONObject& header);

    // Fetches a key set (with the key source's synchronous GET) and finds the key with the identifier. No value
    // when the address is not one, the body is not a JSON object with a "keys" array, or no key matches.
    // Throws the fetch's error (platform::Error). A null session is RequestsAPI's.
    static std::optional<JWKDictionary> key(const std::string& identifier, const std::string& jwksURL,
                                            std::shared_ptr<platform::HttpSession> session = nullptr);
    // The "keys" array of the key set at the address; no value when the address is not one or the body is not
    // a JSON object with a "keys" array. Throws the fetch's error (platform::Error).
    static std::optional<Json> keySet(const std::string& jwksURL,
                                      std::shared_ptr<platform::HttpSession> session = nullptr);

    // The first key of a key set's "keys" whose "kid" is the identifier. Each key is read by its text
    // members; members of other kinds (an "x5c" array, a number) are left out, and elements that are not
    // objects are passed over.
    static std::optional<JWKDictionary> key(const std::string& identifier, const Json& keys);

    // Whether a key may verify tokens: "kty" "RSA", "use" absent or "sig", a modulus of at least 2048 bits and
    // an odd exponent of at least 3 (modulus and exponent as unsigned big-endian octets). With an exponent of
    // 1 the signature is the padded digest itself, so anyone could sign.
    static bool isUsableSigningKey(const JWKDictionary& jwk, const platform::Bytes& modulus,
                                   const platform::Bytes& exponent);

    // "velk-ios-jwt/2.3.5 macOS/<release> Device/<machine>", with this machine's release ("12.8.0") and
    // hardware name ("x86_64").
    static std::string userAgent();
};

}  // namespace velk::jwt
