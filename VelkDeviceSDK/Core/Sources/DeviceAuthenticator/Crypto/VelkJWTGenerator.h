#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Json.h"
#include "Platform/KeyRef.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Signs device tokens with ES256 (ECDSA over P-256 with SHA-256) and assembles the compact form
// base64url(header) "." base64url(payload) "." base64url(r || s).
class VelkJWTGenerator {
public:
    // The token header: alg, typ and (when given) kid, written in that order.
    struct JWTHeader : JSONEncodable {
        std::string alg = "ES256";
        std::string typ;
        std::optional<std::string> kid;

        JWTHeader() = default;
        JWTHeader(std::string typValue, std::optional<std::string> kidValue)
            : typ(std::move(typValue)), kid(std::move(kidValue)) {}

        void encode(JSONMembers& members) const override;
        // alg and typ required, kid when present; throws platform::json::DecodingError.
        static JWTHeader fromJson(const platform::json::Json& json);

        bool operator==(const JWTHeader& other) const {
            return alg == other.alg && typ == other.typ && kid == other.kid;
        }
    };

    // A null encoder is replaced by a new default JSONEncoder.
    explicit VelkJWTGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                              std::shared_ptr<JSONEncoder> encoder = nullptr);
    virtual ~VelkJWTGenerator() = default;

    const std::shared_ptr<JSONEncoder>& encoder() const { return encoder_; }
    void setEncoder(std::shared_ptr<JSONEncoder> encoder);

    // The compact token of `payload` signed with `key`. The type and key id are written as given (the key
    // id is not checked against the key); `algorithm` has no effect: every token is ES256.
    // Throws: the encoder's error unchanged; SecurityError for payload or header bytes that are not UTF-8 and
    // for a failed signature (logged as "JWT string error"); ASN1DERParsingError for a malformed signature.
    virtual std::string generate(
        const std::string& type, const std::optional<std::string>& kid, const JSONEncodable& payload,
        const platform::KeyRef& key,
        platform::KeyAlgorithm algorithm = platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256);

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<JSONEncoder> encoder_;
};

}  // namespace velk::sdk
