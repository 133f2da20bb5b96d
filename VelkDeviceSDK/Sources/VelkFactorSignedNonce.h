#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"

namespace velk::sdk {

// An enrolled signed-nonce method.
class VelkFactorSignedNonce : public VelkFactor {
public:
    VelkFactorSignedNonce(std::shared_ptr<VelkFactorMetadataSignedNonce> factorData,
                          std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                          std::shared_ptr<ServerAPIProtocol> restAPIClient,
                          std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // The record's proof-of-possession tag.
    std::optional<std::string> proofOfPossessionKeyTag() const override;
    // Whether the record has a user-verification tag.
    bool hasUserVerificationKey() const override;
    // {"id": ..., "popKey": ..., "type": "SignedNonce", "uvKey": ...}; "uvKey" is "" without one.
    std::string description() const override;
    // Logs "Cleanup method is called", deletes the proof-of-possession key, then removes the
    // user-verification key.
    void cleanup() override;
    // Logs "RemoveUserVerificationKey method is called"; with a user-verification tag, deletes that key and
    // makes the record's tag absent, whether or not the deletion succeeded.
    void removeUserVerificationKey() override;

    const std::shared_ptr<VelkFactorMetadataSignedNonce>& factorData() const { return factorData_; }
    const std::string& logEventName() const { return logEventName_; }

private:
    std::shared_ptr<VelkFactorMetadataSignedNonce> factorData_;
    std::string logEventName_ = "SignedNonceFactor";
};

}  // namespace velk::sdk
