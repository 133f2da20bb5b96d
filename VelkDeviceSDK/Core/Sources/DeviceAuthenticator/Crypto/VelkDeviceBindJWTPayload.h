#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"

namespace velk::sdk {

// The claims of the device's answer to a sign-in challenge. Every one of the sixteen members is always written;
// an absent optional member is written as JSON null, which is what the org expects to read.
class VelkDeviceBindJWTPayload : public VelkJWTPayload {
public:
    using Context = std::map<std::string, std::string>;
    using Records = std::vector<_IntegrationData>;

    VelkDeviceBindJWTPayload(std::string iss, std::string aud, std::string sub, std::optional<std::string> tx,
                             std::vector<std::string> amr, DeviceSignalsModel deviceSignals, std::string nonce,
                             std::optional<std::string> methodEnrollmentId, std::optional<std::string> keyType,
                             std::optional<Context> challengeResponseContext, std::optional<Records> integrations,
                             std::optional<Records> signalProviders,
                             const platform::Clock& clock = platform::Clock::system());

    // The registered claims first, then tx, amr, deviceSignals, nonce, methodEnrollmentId, keyType,
    // challengeResponseContext, integrations, signalProviders.
    void encode(JSONMembers& members) const override;

    // The payload for log lines, pretty-printed: of the device signals only the members that describe the kind
    // of device keep their values (identifiers such as the serial number show "<REDACTED>"); members other than
    // the sixteen are dropped. Never fails: "VelkDeviceBindJWTPayload<REDACTED>" when the payload cannot be
    // rendered.
    std::string description() const;

    const std::optional<std::string>& tx() const { return tx_; }
    const std::vector<std::string>& amr() const { return amr_; }
    const DeviceSignalsModel& deviceSignals() const { return deviceSignals_; }
    const std::string& nonce() const { return nonce_; }
    const std::optional<std::string>& methodEnrollmentId() const { return methodEnrollmentId_; }
    const std::optional<std::string>& keyType() const { return keyType_; }
    const std::optional<Context>& challengeResponseContext() const { return challengeResponseContext_; }
    const std::optional<Records>& integrations() const { return integrations_; }
    const std::optional<Records>& signalProviders() const { return signalProviders_; }

private:
    std::optional<std::string> tx_;
    std::vector<std::string> amr_;
    DeviceSignalsModel deviceSignals_;
    std::string nonce_;
    std::optional<std::string> methodEnrollmentId_;
    std::optional<std::string> keyType_;
    std::optional<Context> challengeResponseContext_;
    std::optional<Records> integrations_;
    std::optional<Records> signalProviders_;
};

}  // namespace velk::sdk
