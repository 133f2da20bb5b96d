#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"

namespace velk::sdk {

// An enrolled push method.
class VelkFactorPush : public VelkFactor {
public:
    VelkFactorPush(std::shared_ptr<VelkFactorMetadataPush> factorData,
                   std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                   std::shared_ptr<ServerAPIProtocol> restAPIClient,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // The record's proof-of-possession tag.
    std::optional<std::string> proofOfPossessionKeyTag() const override;
    // Whether the record has a user-verification tag.
    bool hasUserVerificationKey() const override;
    // {"id": ..., "popKey": ..., "type": "Push", "uvKey": ...}; "uvKey" is "" without a user-verification key.
    std::string description() const override;
    // Deletes the proof-of-possession key, then removes the user-verification key.
    void cleanup() override;
    // With a user-verification tag: deletes that key and makes the record's tag absent, whether or not the
    // deletion succeeded. Without one: nothing.
    void removeUserVerificationKey() override;

    const std::shared_ptr<VelkFactorMetadataPush>& factorData() const { return factorData_; }
    const std::string& logEventName() const { return logEventName_; }

private:
    std::shared_ptr<VelkFactorMetadataPush> factorData_;
    std::string logEventName_ = "PushFactor";
};

}  // namespace velk::sdk
