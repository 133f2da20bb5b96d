#pragma once

#include <memory>
#include <vector>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class VelkConfigManagerProtocol {
public:
    virtual ~VelkConfigManagerProtocol() = default;
    virtual bool isLoopbackEnabled() = 0;
    virtual std::vector<platform::Bytes> readEdrConfig() = 0;
    virtual bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement userVerificationType) = 0;
    virtual bool isDeviceHealthEnabled() = 0;
    virtual bool isCorruptedKeysRemediationEnabled() = 0;
};

// The application's feature switches, read afresh on every call from the administrator's managed preferences
// (a key counts when the user defaults hold any value under it) with their defaults, and for device health and
// key remediation from the configuration store's flags when no preference is set. Safe from any thread.
class VelkConfigManager : public VelkConfigManagerProtocol {
public:
    static constexpr const char* kEnableLoopbackKey = "enableLoopback";
    static constexpr const char* kPluginsKey = "Quarnel.Plugins";
    static constexpr const char* kEnrollmentOptionsKey = "Quarnel.EnrollmentOptions";
    static constexpr const char* kDeviceHealthEnabledKey = "Quarnel.DeviceHealthEnabled";
    // Spelled as administrators' profiles have always spelled it.
    static constexpr const char* kCorruptedKeysRemediationEnabledKey = "Quarnel.CorruptedKeysRemedationEnabled";
    static constexpr const char* kUnmanagedChecksEnabledFlag = "unmanaged_checks_enabled";
    static constexpr const char* kKeyCorruptionRemediationEnabledFlag = "key_corruption_remediation_enabled";

    // Over the shared remote-configuration manager's store, the shared admin manager, logger and collector.
    static const std::shared_ptr<VelkConfigManager>& shared();

    VelkConfigManager(std::shared_ptr<RemoteConfigManager> remoteConfigManager,
                      std::shared_ptr<AdminConfigManagerProtocol> adminConfigManager,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                      std::shared_ptr<MetricsCollectorProtocol> metricsLogger);

    // The managed Boolean; absent: true, written under the key so the next call finds it.
    bool isLoopbackEnabled() override;
    // One pretty-printed JSON document per plug-in named in "Quarnel.Plugins", in that order; names without
    // a dictionary, or whose dictionary JSON cannot hold (dates, data), are logged and skipped.
    std::vector<platform::Bytes> readEdrConfig() override;
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement userVerificationType) override;
    // The managed Boolean, else the "unmanaged_checks_enabled" flag (default true) after starting a refresh
    // of the remote flags; reports which decided with a "configManager" event.
    bool isDeviceHealthEnabled() override;
    // The managed Boolean, else the "key_corruption_remediation_enabled" flag (default false).
    bool isCorruptedKeysRemediationEnabled() override;

private:
    const platform::UserDefaults& userDefaults() const { return *adminConfigManager_->userDefaults(); }

    const std::shared_ptr<velk::config::VelkConfigCollection> config_;
    const std::shared_ptr<RemoteConfigManager> remoteConfigManager_;
    const std::shared_ptr<AdminConfigManagerProtocol> adminConfigManager_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
};

}  // namespace quarnel
