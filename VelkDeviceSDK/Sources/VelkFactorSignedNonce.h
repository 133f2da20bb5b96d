#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceKeyFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"

namespace velk::sdk {

// An enrolled signed-nonce method.
class VelkFactorSignedNonce : public DeviceKeyFactor<VelkFactorMetadataSignedNonce> {
public:
    VelkFactorSignedNonce(std::shared_ptr<VelkFactorMetadataSignedNonce> factorData,
                          std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                          std::shared_ptr<ServerAPIProtocol> restAPIClient,
                          std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // {"id": ..., "popKey": ..., "type": "SignedNonce", "uvKey": ...}; "uvKey" is "" without one.
    std::string description() const override;
    // Logs "Cleanup method is called", then deletes the keys as every method with device keys does.
    void cleanup() override;
    // Logs "RemoveUserVerificationKey method is called", then removes the key as every method with device
    // keys does.
    void removeUserVerificationKey() override;

    const std::string& logEventName() const { return logEventName_; }

private:
    std::string logEventName_ = "SignedNonceFactor";
};

}  // namespace velk::sdk
