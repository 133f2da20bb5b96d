/*
 * Turns token headers, key set documents and key members into values for checking a token. To find
 * a key, the address is parsed, the document fetched, its "keys" array taken out and then searched
 * by identifier. Data without the expected form gives an empty optional, while an error thrown by
 * the fetch passes through to the caller. A key found this way has only been matched by its
 * identifier; isUsableSigningKey is a separate call that needs the decoded modulus and exponent.
 */
#include "VelkJWT/Utils.h"

#include <algorithm>
#include <bit>
#include <span>

#include "Platform/Encoding.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Url.h"
#include "VelkJWT/RequestsAPI.h"
#include "Platform/NeverDestroyed.h"

namespace velk::jwt {

namespace {

constexpr const char* kLibraryVersion = "2.3.5";

}  // namespace

std::string Utils::removeTrailingSlash(const std::string& text) {
    // The empty check comes first because back() on an empty string is undefined. A lone "/" gives
    // an empty text.
    if (!text.empty() && text.back() == '/') return text.substr(0, text.size() - 1);
    return text;
}

std::optional<platform::Bytes> Utils::base64URLDecode(const std::optional<std::string>& text) {
    // The "=" that would complete the text change nothing here: their count is not checked.
    if (!text) return std::nullopt;
    return platform::encoding::base64UrlDecodeIgnoringUnknownCharacters(*text);
}

std::optional<HashFunction> Utils::rsaHashFunction(std::string_view algorithmName) {
    if (algorithmName == "RS256") return HashFunction::sha256;
    if (algorithmName == "RS384") return HashFunction::sha384;
    if (algorithmName == "RS512") return HashFunction::sha512;
    return std::nullopt;
}

std::optional<std::string> Utils::keyIdentifier(const platform::Bytes& header) {
    // The last argument turns parse exceptions off: bytes that are not JSON give a discarded
    // value, which the next overload answers with no value.
    return keyIdentifier(Json::parse(header.begin(), header.end(), nullptr, false));
}

std::optional<std::string> Utils::keyIdentifier(const Json& document) {
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    // get_ref throws when the value is of another type, so the object check above has to come
    // first.
    return keyIdentifier(document.get_ref<const JSONObject&>());
}

std::optional<std::string> Utils::keyIdentifier(const JSONObject& header) {
    const auto kid = header.find("kid");
    if (kid == header.end()) return std::nullopt;
    if (kid->second.is_string()) return kid->second.get<std::string>();
    // A number (or any other value) as JSON writes it: "kid": 7 gives "7".
    return kid->second.dump();
}

std::optional<JWKDictionary> Utils::key(const std::string& identifier, const std::string& jwksURL,
                                        std::shared_ptr<platform::HttpSession> session) {
    const auto keys = keySet(jwksURL, std::move(session));
    if (!keys) return std::nullopt;
    return key(identifier, *keys);
}

std::optional<Json> Utils::keySet(const std::string& jwksURL, std::shared_ptr<platform::HttpSession> session) {
    const auto url = platform::Url::parse(jwksURL);
    if (!url) return std::nullopt;
    const auto document = RequestsAPI::jsonObject(*url, std::move(session));
    if (!document) return std::nullopt;
    const auto keys = document->find("keys");
    if (keys == document->end() || !keys->second.is_array()) return std::nullopt;
    return keys->second;
}

std::optional<JWKDictionary> Utils::key(const std::string& identifier, const Json& keys) {
    if (!keys.is_array()) return std::nullopt;
    for (const Json& element : keys) {
        if (!element.is_object()) continue;
        JWKDictionary jwk;
        for (const auto& [name, value] : element.items()) {
            if (value.is_string()) jwk.emplace(name, value.get<std::string>());
        }
        // Compared only once the members are copied, since "kid" may stand anywhere in the
        // element.
        if (const auto kid = jwk.find("kid"); kid != jwk.end() && kid->second == identifier) return jwk;
    }
    return std::nullopt;
}

bool Utils::isUsableSigningKey(const JWKDictionary& jwk, const platform::Bytes& modulus,
                               const platform::Bytes& exponent) {
    const auto member = [&jwk](const char* name) -> const std::string* {
        const auto it = jwk.find(name);
        return it == jwk.end() ? nullptr : &it->second;
    };
    const std::string* type = member("kty");
    if (!type || *type != "RSA") return false;
    if (const std::string* use = member("use"); use && *use != "sig") return false;

    // Leading zero octets carry no bits.
    const auto significant = [](const platform::Bytes& value) {
        const auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t octet) { return octet != 0; });
        return std::span<const std::uint8_t>(first, value.end());
    };
    const auto n = significant(modulus);
    const auto e = significant(exponent);
    constexpr std::size_t kMinimumModulusBits = 2048;
    // The first significant octet counts only the bits it uses: 256 octets starting with 0x80 give
    // 255 * 8 + 8 = 2048 and pass, starting with 0x7f they give 2047 and fail. The empty check
    // must stay first, or size() - 1 would wrap around and front() would have nothing to read.
    if (n.empty() || (n.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(n.front())) < kMinimumModulusBits) {
        return false;
    }
    const bool odd = !e.empty() && (e.back() & 1) != 0;
    // More than one significant octet already means at least 256. The common exponent 65537 is 01
    // 00 01: three octets with an odd last one, so it is accepted.
    const bool atLeastThree = e.size() > 1 || (e.size() == 1 && e.front() >= 3);
    return odd && atLeastThree;
}

std::string Utils::userAgent() {
    // The platform token stays "macOS", the value orgs know this library by; what follows it is this machine's.
    static const auto& agent = platform::neverDestroyed(std::string([] {
        const auto version =
            platform::ProcessInfo::operatingSystemVersion().value_or(platform::OperatingSystemVersion{});
        return std::string("velk-ios-jwt/") + kLibraryVersion + " macOS/" + version.string() + " Device/" +
               platform::ProcessInfo::machineHardwareName();
    }()));
    return agent;
}

}  // namespace velk::jwt
