#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"

namespace velk::sdk {

// What the enrolled methods with device keys (push and signed nonce) do alike: their record holds a
// proof-of-possession key tag and may hold a user-verification key tag, and removing the method deletes
// those keys. Metadata is the method's record type.
template <class Metadata>
class DeviceKeyFactor : public VelkFactor {
public:
    // The record's proof-of-possession tag.
    std::optional<std::string> proofOfPossessionKeyTag() const override {
        return factorData_->proofOfPossessionKeyTag();
    }
    // Whether the record has a user-verification tag.
    bool hasUserVerificationKey() const override { return factorData_->userVerificationKeyTag().has_value(); }
    // Deletes the proof-of-possession key, then removes the user-verification key.
    void cleanup() override {
        // Deletion results are not looked at: a key that is already gone is no reason to keep the others.
        cryptoManager()->deleteKeyPair(factorData_->proofOfPossessionKeyTag());
        removeUserVerificationKey();
    }
    // With a user-verification tag: deletes that key and makes the record's tag absent, whether or not the
    // deletion succeeded. Without one: nothing.
    void removeUserVerificationKey() override {
        if (const auto tag = factorData_->userVerificationKeyTag()) {
            cryptoManager()->deleteKeyPair(*tag);
            factorData_->setUserVerificationKeyTag(std::nullopt);
        }
    }

    const std::shared_ptr<Metadata>& factorData() const { return factorData_; }

protected:
    DeviceKeyFactor(std::shared_ptr<Metadata> factorData, std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                    std::shared_ptr<ServerAPIProtocol> restAPIClient,
                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : VelkFactor(std::move(logger), std::move(cryptoManager), std::move(restAPIClient)),
          factorData_(std::move(factorData)) {}

    // {"id": ..., "popKey": ..., "type": <type>, "uvKey": ...}; "uvKey" is "" without a user-verification key.
    std::string describe(const char* type) const {
        const platform::ValueDictionary fields{
            {"type", type},
            {"id", factorData_->id()},
            {"popKey", factorData_->proofOfPossessionKeyTag()},
            {"uvKey", factorData_->userVerificationKeyTag().value_or("")},
        };
        return platform::Value(fields).debugDescription();
    }

private:
    std::shared_ptr<Metadata> factorData_;
};

}  // namespace velk::sdk
