/*
 * Assembles and signs compact tokens. The payload and then the header pass through the shared
 * encoder, both are base64url-encoded and joined with a dot, and the key signs that text. The
 * signature is converted to its raw form and appended as the third part. Failures of the encoding
 * check or of signing are logged before they are thrown; errors from the encoder or from signature
 * parsing pass through without being logged here.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"

#include <typeinfo>

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"

namespace velk::sdk {

void VelkJWTGenerator::JWTHeader::encode(JSONMembers& members) const {
    members.text("alg", alg);
    members.text("typ", typ);
    // Without a key id the member is left out altogether, not written as null.
    if (kid) members.text("kid", *kid);
}

VelkJWTGenerator::JWTHeader VelkJWTGenerator::JWTHeader::fromJson(const platform::json::Json& json) {
    if (!json.is_object()) throw platform::json::DecodingError("JWT header: not a JSON object");
    JWTHeader header;
    header.alg = platform::json::requireString(json, "alg");
    header.typ = platform::json::requireString(json, "typ");
    header.kid = platform::json::optionalString(json, "kid");
    return header;
}

VelkJWTGenerator::VelkJWTGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                   std::shared_ptr<JSONEncoder> encoder)
    : logger_(std::move(logger)), encoder_(encoder ? std::move(encoder) : std::make_shared<JSONEncoder>()) {}

// Null selects a new default encoder, as in the constructor, so encoder_ is never null and
// generate() can dereference it unchecked.
void VelkJWTGenerator::setEncoder(std::shared_ptr<JSONEncoder> encoder) {
    encoder_ = encoder ? std::move(encoder) : std::make_shared<JSONEncoder>();
}

std::string VelkJWTGenerator::generate(const std::string& type, const std::optional<std::string>& kid,
                                       const JSONEncodable& payload, const platform::KeyRef& key,
                                       platform::KeyAlgorithm /*algorithm*/) {
    VELK_LOG_INFO(logger_, "Starting JWT generation", std::nullopt);
    // Logs and hands the error back instead of throwing, so each `throw` stays visible at the
    // place that fails.
    auto fail = [this](SecurityError error) {
        VELK_LOG_ERROR(logger_, "JWT string error", "Error: " + error.debugDescription());
        return error;
    };

    // The built-in encoder writes UTF-8 whatever its input (see platform::json::write); only another encoder's
    // bytes need checking.
    const JSONEncoder& encoder = *encoder_;
    // The comparison is for the exact type, so an encoder derived from JSONEncoder also has its
    // bytes checked.
    const bool checkEncoding = typeid(encoder) != typeid(JSONEncoder);
    const platform::Bytes payloadBytes = encoder.encode(payload);
    if (checkEncoding && !platform::encoding::isValidUtf8(payloadBytes)) {
        throw fail(SecurityError::generalEncryptionError(-1, nullptr, "Cannot parse json payload object"));
    }
    const platform::Bytes headerBytes = encoder.encode(JWTHeader(type, kid));
    if (checkEncoding && !platform::encoding::isValidUtf8(headerBytes)) {
        throw fail(SecurityError::generalEncryptionError(-1, nullptr, "Cannot create json object from jsonData"));
    }

    // Base64url text is ASCII, so the signing input needs no further check.
    std::string token =
        platform::encoding::base64UrlEncode(headerBytes) + "." + platform::encoding::base64UrlEncode(payloadBytes);
    // This algorithm takes the message itself and does the SHA-256 hashing, so the text must be
    // passed unhashed. What is signed is exactly the header and payload parts with their dot.
    auto signature = key.createSignature(platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
                                         platform::bytesFromString(token));
    if (!signature) {
        throw fail(SecurityError::fromSigningError(std::make_shared<const platform::Error>(signature.error())));
    }
    // The key returns an ASN.1 DER signature, whose integers vary in length, whereas ES256 tokens
    // carry r and s at fixed width: 32 bytes each, 64 in total.
    const platform::Bytes raw = rawSignature(signature.value());

    token += "." + platform::encoding::base64UrlEncode(raw);
    VELK_LOG_INFO(logger_, "Generate JWT done", std::nullopt);
    return token;
}

}  // namespace velk::sdk
