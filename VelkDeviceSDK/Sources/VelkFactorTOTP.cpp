/*
 * Builds one-time-password factors from an enrolment record and converts their stored secret to
 * and from JSON. The factory reads the secret, then has a generator made from the secret and the
 * record's settings, and creates the factor only when both succeeded. A finished factor therefore
 * has a record and a generator, and its other methods dereference them without checking.
 */
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"

#include <utility>

#include "Platform/Encoding.h"
#include "Platform/Json.h"
#include "Platform/Value.h"

namespace velk::sdk {

namespace {

// Passed by hand as the function name in make's log entries; being a fixed string, it does not
// follow changes to the signature.
constexpr const char* kMakeFunctionName =
    "init(factorData:cryptoManager:restAPIClient:logger:totpGeneratorType:keyStretchingEnabled:)";

}  // namespace

VelkFactorTOTP::TOTPPersistenSecret VelkFactorTOTP::TOTPPersistenSecret::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw platform::json::DecodingError("TOTP secret: expected an object");
    }
    // A missing or non-string field is rejected by requireString, bad Base64 by the check below.
    // "AQID" decodes to the bytes 1, 2, 3.
    auto secret = platform::encoding::base64Decode(platform::json::requireString(json, "sharedSecret"));
    if (!secret) {
        throw platform::json::DecodingError("sharedSecret: not standard Base64");
    }
    return TOTPPersistenSecret{std::move(*secret)};
}

nlohmann::ordered_json VelkFactorTOTP::TOTPPersistenSecret::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // The inverse of fromJson: the bytes 1, 2, 3 are written as "AQID".
    json["sharedSecret"] = platform::encoding::base64Encode(sharedSecret);
    return json;
}

// Expects a non-null record and generator, which make has checked: description and totpGenerator
// dereference them.
VelkFactorTOTP::VelkFactorTOTP(std::shared_ptr<VelkFactorMetadataTOTP> factorData, platform::Bytes secret,
                               std::unique_ptr<VelkTOTPGeneratorProtocol> generator,
                               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                               std::shared_ptr<ServerAPIProtocol> restAPIClient,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkFactor(std::move(logger), std::move(cryptoManager), std::move(restAPIClient)),
      secret_(std::move(secret)),
      factorData_(std::move(factorData)),
      totpGenerator_(std::move(generator)) {}

std::shared_ptr<VelkFactorTOTP> VelkFactorTOTP::make(std::shared_ptr<VelkFactorMetadataTOTP> factorData,
                                                     std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                     std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                     const VelkTOTPGeneratorType& totpGeneratorType,
                                                     bool keyStretchingEnabled) {
    // The logEventName_ member does not exist until a factor has been built, so this static method
    // needs its own copy of the text.
    const std::string eventName = "TOTPFactor";
    if (logger) {
        logger->info(eventName, "Initializing TOTP factor", std::nullopt, __FILE__, __LINE__, kMakeFunctionName);
    }
    // A null record is treated like one without a secret. Passing the check below thus also proves
    // that factorData can be dereferenced.
    auto secret = factorData ? factorData->sharedSecret() : std::nullopt;
    if (!secret) {
        if (logger) {
            logger->error(eventName, "Failed to construct TOTP factor. Not secret provided", std::nullopt, __FILE__,
                          __LINE__, kMakeFunctionName);
        }
        return nullptr;
    }
    // An empty generator type gives null and ends in the same error as a refusal. The secret is
    // passed without a move because the constructor still needs it afterwards.
    auto generator = totpGeneratorType
                         ? totpGeneratorType(*secret, factorData->passcodeLength(), factorData->timeIntervalInSeconds(),
                                             factorData->algorithm(), keyStretchingEnabled)
                         : nullptr;
    if (!generator) {
        if (logger) {
            logger->error(eventName, "Failed to initialize TOTP generator", std::nullopt, __FILE__, __LINE__,
                          kMakeFunctionName);
        }
        return nullptr;
    }
    // The record is moved only now, after its passcode length, interval and algorithm have been
    // read.
    return std::shared_ptr<VelkFactorTOTP>(new VelkFactorTOTP(std::move(factorData), std::move(*secret),
                                                              std::move(generator), std::move(cryptoManager),
                                                              std::move(restAPIClient), std::move(logger)));
}

std::shared_ptr<VelkFactorTOTP> VelkFactorTOTP::make(std::shared_ptr<VelkFactorMetadataTOTP> factorData,
                                                     std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                     std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                     bool keyStretchingEnabled) {
    // Six arguments select the other overload, so this call does not recurse.
    return make(std::move(factorData), std::move(cryptoManager), std::move(restAPIClient), std::move(logger),
                VelkTOTPGeneratorType(&VelkTOTPGeneratorOneTimePassword::make), keyStretchingEnabled);
}

std::string VelkFactorTOTP::description() const {
    const platform::ValueDictionary fields{
        {"type", "TOTP"},
        {"id", factorData_->id()},
        {"secret", factorData_->sharedSecret() ? "<REDACTED>" : "<NULL>"},
    };
    return platform::Value(fields).debugDescription();
}

}  // namespace velk::sdk
