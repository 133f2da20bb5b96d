#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AccountPassword.h"
#include "Platform/Date.h"
#include "Platform/DeviceInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/RequestableSignal.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Where the collector reads the machine; tests point both at fixtures.
struct DeviceSignalSources {
    std::shared_ptr<platform::DeviceInfo> deviceInfo = std::make_shared<platform::DeviceInfo>();
    std::shared_ptr<platform::AccountPasswordProbe> passwordProbe =
        std::make_shared<platform::AccountsServicePasswordProbe>();
};

// Builds the device profile the org receives: for a new enrollment (with a fresh client-instance key), for
// an enrollment update (with a signed proof of that key) and for a challenge answer (the signals the
// challenge asked for). One builder serves one transaction. A build never fails its caller: the org gets the
// profile as far as it could be built, and what is missing is logged.
class VelkDeviceModelBuilder {
public:
    static constexpr const char* kLogEventName = "DeviceModelBuilder";
    static constexpr const char* kDeviceSdkVersion = "DeviceAuthenticator 0.0.1";
    static constexpr const char* kClientInstanceKeyAttestation = "clientInstanceKeyAttestation";

    // Null generators are made over the logger.
    VelkDeviceModelBuilder(std::string orgHost, std::shared_ptr<ApplicationConfig> applicationConfig,
                           std::vector<std::string> requestedSignals, std::optional<DeviceSignals> customSignals,
                           std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                           std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                           std::shared_ptr<VelkJWKGenerator> jwkGenerator,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, DeviceSignalSources sources = {},
                           const platform::Clock& clock = platform::Clock::system());
    virtual ~VelkDeviceModelBuilder() = default;

    // Every signal but diskEncryptionType, which would make each enrollment walk the volumes.
    static const RequestableSignals& defaultSignals();

    // The default signals and a new client-instance key pair under the tag, as "clientInstanceKey".
    virtual DeviceSignalsModel buildForCreateEnrollment(const std::string& clientInstanceKeyTag);
    // The default signals, the stored identifiers and a key attestation in "deviceAttestation".
    virtual DeviceSignalsModel buildForUpdateEnrollment(const VelkDeviceEnrollment& deviceEnrollment);
    // The requested signals whose names are known, plus "id" and "clientInstanceId".
    virtual DeviceSignalsModel buildForVerifyTransaction(const std::string& deviceEnrollmentId,
                                                         const std::string& clientInstanceKey);
    virtual DeviceSignalsModel buildDeviceModel(const RequestableSignals& requestedSignals);
    virtual void addJWTPart(DeviceSignalsModel& to, const VelkDeviceEnrollment& deviceEnrollment);
    virtual void addJWKPart(DeviceSignalsModel& to, const std::string& clientIntanceKeyTag);
    virtual DeviceSignalsModel retrieveDeviceSignals(const std::optional<DeviceSignals>& customDeviceSignals,
                                                     const RequestableSignals& requestedSignals);

    const std::string& orgHost() const { return orgHost_; }
    const std::vector<std::string>& requestedSignals() const { return requestedSignals_; }
    const std::optional<DeviceSignals>& customSignals() const { return customSignals_; }

private:
    std::string orgHost_;
    std::shared_ptr<ApplicationConfig> applicationConfig_;
    std::vector<std::string> requestedSignals_;
    std::optional<DeviceSignals> customSignals_;
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
    std::shared_ptr<VelkJWKGenerator> jwkGenerator_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    DeviceSignalSources sources_;
    const platform::Clock& clock_;
};

}  // namespace velk::sdk
