#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"

#include <utility>

#include "Platform/Value.h"

namespace velk::sdk {

VelkFactorSignedNonce::VelkFactorSignedNonce(std::shared_ptr<VelkFactorMetadataSignedNonce> factorData,
                                             std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                             std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkFactor(std::move(logger), std::move(cryptoManager), std::move(restAPIClient)),
      factorData_(std::move(factorData)) {}

std::optional<std::string> VelkFactorSignedNonce::proofOfPossessionKeyTag() const {
    return factorData_->proofOfPossessionKeyTag();
}

bool VelkFactorSignedNonce::hasUserVerificationKey() const {
    return factorData_->userVerificationKeyTag().has_value();
}

std::string VelkFactorSignedNonce::description() const {
    const platform::ValueDictionary fields{
        {"type", "SignedNonce"},
        {"id", factorData_->id()},
        {"popKey", factorData_->proofOfPossessionKeyTag()},
        {"uvKey", factorData_->userVerificationKeyTag().value_or("")},
    };
    return platform::Value(fields).debugDescription();
}

void VelkFactorSignedNonce::cleanup() {
    if (const auto& log = logger()) {
        log->info(logEventName_, "Cleanup method is called", std::nullopt, __FILE__, __LINE__, "cleanup()");
    }
    // Deletion results are not looked at: a key that is already gone is no reason to keep the others.
    cryptoManager()->deleteKeyPair(factorData_->proofOfPossessionKeyTag());
    removeUserVerificationKey();
}

void VelkFactorSignedNonce::removeUserVerificationKey() {
    if (const auto& log = logger()) {
        log->info(logEventName_, "RemoveUserVerificationKey method is called", std::nullopt, __FILE__, __LINE__,
                  "removeUserVerificationKey()");
    }
    if (const auto tag = factorData_->userVerificationKeyTag()) {
        cryptoManager()->deleteKeyPair(*tag);
        factorData_->setUserVerificationKeyTag(std::nullopt);
    }
}

}  // namespace velk::sdk
