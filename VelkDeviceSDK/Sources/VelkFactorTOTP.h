#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Sources/VelkTOTPGeneratorOneTimePassword.h"

namespace velk::sdk {

// An enrolled one-time-password method: its record, its decoded shared secret and its generator. It has no
// device keys, so the key operations keep the base behaviour.
class VelkFactorTOTP : public VelkFactor {
public:
    // The keychain record of a method's secret: {"sharedSecret": "<standard Base64>"}.
    struct TOTPPersistenSecret {
        platform::Bytes sharedSecret;

        // "sharedSecret" is required and must be padded standard Base64. Throws platform::json::DecodingError.
        static TOTPPersistenSecret fromJson(const nlohmann::json& json);
        nlohmann::ordered_json toJson() const;

        bool operator==(const TOTPPersistenSecret&) const = default;
    };

    // Null, with an error log entry, when the record holds no secret ("Failed to construct TOTP factor. Not
    // secret provided") or the generator type refuses its values ("Failed to initialize TOTP generator").
    static std::shared_ptr<VelkFactorTOTP> make(std::shared_ptr<VelkFactorMetadataTOTP> factorData,
                                                std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                const VelkTOTPGeneratorType& totpGeneratorType,
                                                bool keyStretchingEnabled);
    // The same with VelkTOTPGeneratorOneTimePassword, what every maker of these factors uses.
    static std::shared_ptr<VelkFactorTOTP> make(std::shared_ptr<VelkFactorMetadataTOTP> factorData,
                                                std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                bool keyStretchingEnabled);

    // {"id": ..., "secret": "<REDACTED>" or "<NULL>", "type": "TOTP"}: whether the record still holds a
    // secret, never the secret.
    std::string description() const override;

    // The secret the factor was made with. Never log it.
    const platform::Bytes& secret() const { return secret_.bytes(); }
    const std::shared_ptr<VelkFactorMetadataTOTP>& factorData() const { return factorData_; }
    const VelkTOTPGeneratorProtocol& totpGenerator() const { return *totpGenerator_; }
    const std::string& logEventName() const { return logEventName_; }

private:
    VelkFactorTOTP(std::shared_ptr<VelkFactorMetadataTOTP> factorData, platform::Bytes secret,
                   std::unique_ptr<VelkTOTPGeneratorProtocol> generator,
                   std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                   std::shared_ptr<ServerAPIProtocol> restAPIClient,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    platform::SecretBytes secret_;
    std::shared_ptr<VelkFactorMetadataTOTP> factorData_;
    std::unique_ptr<VelkTOTPGeneratorProtocol> totpGenerator_;
    std::string logEventName_ = "TOTPFactor";
};

}  // namespace velk::sdk
