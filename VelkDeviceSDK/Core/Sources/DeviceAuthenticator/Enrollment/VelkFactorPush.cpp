#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

#include <utility>

#include "Platform/Value.h"

namespace velk::sdk {

VelkFactorPush::VelkFactorPush(std::shared_ptr<VelkFactorMetadataPush> factorData,
                               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                               std::shared_ptr<ServerAPIProtocol> restAPIClient,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkFactor(std::move(logger), std::move(cryptoManager), std::move(restAPIClient)),
      factorData_(std::move(factorData)) {}

std::optional<std::string> VelkFactorPush::proofOfPossessionKeyTag() const {
    return factorData_->proofOfPossessionKeyTag();
}

bool VelkFactorPush::hasUserVerificationKey() const {
    return factorData_->userVerificationKeyTag().has_value();
}

std::string VelkFactorPush::description() const {
    const platform::ValueDictionary fields{
        {"type", "Push"},
        {"id", factorData_->id()},
        {"popKey", factorData_->proofOfPossessionKeyTag()},
        {"uvKey", factorData_->userVerificationKeyTag().value_or("")},
    };
    return platform::Value(fields).debugDescription();
}

void VelkFactorPush::cleanup() {
    // Deletion results are not looked at: a key that is already gone is no reason to keep the others.
    cryptoManager()->deleteKeyPair(factorData_->proofOfPossessionKeyTag());
    removeUserVerificationKey();
}

void VelkFactorPush::removeUserVerificationKey() {
    if (const auto tag = factorData_->userVerificationKeyTag()) {
        cryptoManager()->deleteKeyPair(*tag);
        factorData_->setUserVerificationKeyTag(std::nullopt);
    }
}

}  // namespace velk::sdk
