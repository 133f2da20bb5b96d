#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The raw facts about the device that the health checks judge; the caller fills them.
struct DeviceAttributes {
    std::optional<std::string> deviceName;  // not used by the health checks
    TouchIDState touchIDState;
    bool passwordSet = false;
    std::optional<bool> diskEncrypted;
    std::string currentOSVersion;  // major.minor.patch, "12.8.0"
};

class DeviceAttributeManagerProtocol {
public:
    virtual ~DeviceAttributeManagerProtocol() = default;
    virtual std::optional<bool> isDiskEncrypted(const Context& basecontext) = 0;
    virtual std::optional<std::string> deviceName(const Context& basecontext) = 0;
    virtual const velk::sdk::QuarnelBasicSignalsHelperProtocol& basicSignalsHelper() const = 0;
    virtual const std::shared_ptr<BiometricManagerProtocol>& biometricsManager() const = 0;
};

// The disk-encryption state and the display name through the device SDK's basic-signals helper; a fact that cannot
// be read is no value, one error log entry and one "deviceSignals" usage event. Synchronous, any thread.
class DeviceAttributeManager : public DeviceAttributeManagerProtocol {
public:
    DeviceAttributeManager(std::unique_ptr<velk::sdk::QuarnelBasicSignalsHelperProtocol> basicSignalsHelper,
                           std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                           std::shared_ptr<MetricsCollectorProtocol> metricsCollector);

    std::optional<bool> isDiskEncrypted(const Context& basecontext) override;
    std::optional<std::string> deviceName(const Context& basecontext) override;
    const velk::sdk::QuarnelBasicSignalsHelperProtocol& basicSignalsHelper() const override {
        return *basicSignalsHelper_;
    }
    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager() const override { return biometricsManager_; }

    const std::string& logEventName() const { return logEventName_; }

private:
    void reportFailure(const std::string& status, const Context& basecontext);

    const std::string logEventName_ = "DeviceAttributeManager";
    const std::unique_ptr<velk::sdk::QuarnelBasicSignalsHelperProtocol> basicSignalsHelper_;
    std::shared_ptr<BiometricManagerProtocol> biometricsManager_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<MetricsCollectorProtocol> metricsCollector_;
};

// The device's attributes as the health checks read them, in this order: the display name and the disk encryption
// with the context, the fingerprint state with no context, a screen password when the screen lock is anything but
// none, and the system's version text ("" when it cannot be read). Blocks on system reads: not on the main queue.
DeviceAttributes gatherDeviceAttributes(DeviceAttributeManagerProtocol& manager, const Context& context);

// Where the screens read the device's attributes: the reads wait on fprintd, logind and AccountsService on the
// system bus, so the queue's threads are its own, never the shared worker pool's. Two, so that the accounts list's
// badge and the health screen do not wait for each other.
const std::shared_ptr<platform::DispatchQueue>& deviceAttributesQueue();

}  // namespace quarnel
