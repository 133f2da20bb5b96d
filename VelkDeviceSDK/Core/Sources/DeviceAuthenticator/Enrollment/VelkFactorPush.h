/*
 * Declares the push method as a DeviceKeyFactor specialised on push metadata, adding only its text
 * description and the name it uses for log events.
 */
#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceKeyFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"

namespace velk::sdk {

// An enrolled push method.
class VelkFactorPush : public DeviceKeyFactor<VelkFactorMetadataPush> {
public:
    VelkFactorPush(std::shared_ptr<VelkFactorMetadataPush> factorData,
                   std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                   std::shared_ptr<ServerAPIProtocol> restAPIClient,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // {"id": ..., "popKey": ..., "type": "Push", "uvKey": ...}; "uvKey" is "" without a user-verification key.
    std::string description() const override;

    // Returns a reference into this object, so a caller that outlives the factor must copy the
    // string.
    const std::string& logEventName() const { return logEventName_; }

private:
    // Each instance starts with the same name, and no setter here changes it.
    std::string logEventName_ = "PushFactor";
};

}  // namespace velk::sdk
