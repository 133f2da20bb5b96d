#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"

namespace velk::sdk {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const platform::Bytes& bytes) {
    struct Form {
        std::uint8_t mask, lead;
        std::size_t continuationBytes;
        std::uint32_t smallest;
    };
    static constexpr Form kForms[] = {{0xE0, 0xC0, 1, 0x80}, {0xF0, 0xE0, 2, 0x800}, {0xF8, 0xF0, 3, 0x10000}};
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const Form* form = nullptr;
        for (const Form& candidate : kForms) {
            if ((bytes[i] & candidate.mask) == candidate.lead) form = &candidate;
        }
        if (!form || form->continuationBytes >= bytes.size() - i) return false;
        std::uint32_t codePoint = bytes[i] & static_cast<std::uint8_t>(~form->mask);
        for (std::size_t k = 1; k <= form->continuationBytes; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (codePoint < form->smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += form->continuationBytes + 1;
    }
    return true;
}

}  // namespace

void VelkJWTGenerator::JWTHeader::encode(platform::json::OrderedJson& container) const {
    container["alg"] = alg;
    container["typ"] = typ;
    if (kid) container["kid"] = *kid;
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

void VelkJWTGenerator::setEncoder(std::shared_ptr<JSONEncoder> encoder) {
    encoder_ = encoder ? std::move(encoder) : std::make_shared<JSONEncoder>();
}

std::string VelkJWTGenerator::generate(const std::string& type, const std::optional<std::string>& kid,
                                       const JSONEncodable& payload, const platform::KeyRef& key,
                                       platform::KeyAlgorithm /*algorithm*/) {
    VELK_LOG_INFO(logger_, "Starting JWT generation", std::nullopt);
    auto fail = [this](SecurityError error) {
        VELK_LOG_ERROR(logger_, "JWT string error", "Error: " + error.debugDescription());
        return error;
    };

    const platform::Bytes payloadBytes = encoder_->encode(payload);
    if (!isValidUtf8(payloadBytes)) {
        throw fail(SecurityError::generalEncryptionError(-1, nullptr, "Cannot parse json payload object"));
    }
    const platform::Bytes headerBytes = encoder_->encode(JWTHeader(type, kid));
    if (!isValidUtf8(headerBytes)) {
        throw fail(SecurityError::generalEncryptionError(-1, nullptr, "Cannot create json object from jsonData"));
    }

    // Base64url text is ASCII, so the signing input needs no further check.
    std::string token =
        platform::encoding::base64UrlEncode(headerBytes) + "." + platform::encoding::base64UrlEncode(payloadBytes);
    auto signature = key.createSignature(platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
                                         platform::bytesFromString(token));
    if (!signature) {
        throw fail(SecurityError::fromSigningError(std::make_shared<const platform::Error>(signature.error())));
    }
    const platform::Bytes raw = rawSignature(signature.value());

    token += "." + platform::encoding::base64UrlEncode(raw);
    VELK_LOG_INFO(logger_, "Generate JWT done", std::nullopt);
    return token;
}

}  // namespace velk::sdk
