#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Platform/Dispatch.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The application's everyday tasks on the device SDK's facade: setting it up with the application's values,
// finding, deleting and enrolling enrollments and fetching an org's policy. It keeps no enrollment state; the
// SDK's storage is the only source. Failures are logged at error level under "Enrollment".
//
// Any thread; completions run where the SDK delivers them (its network queues), never moved to the main queue, except
// readEnrollment's, which is for the main queue and answers there.
class DevicesSDkWrapper : public DevicesSDKWrapperProtocol {
public:
    static constexpr const char* kAuthenticatorId = "quarnel";

    // Makes the shared storage the SDK keeps its entries in; a new one for every set-up.
    using StorageMaker = std::function<std::shared_ptr<velk::sdk::_VelkSharedStorageProtocol>()>;
    // Reads the administrator's signal plug-in configurations (JSON documents).
    using PluginConfigReader = std::function<std::vector<platform::Bytes>()>;

    // Over the configuration manager's plug-in configurations and a storage adapter over the application group's
    // user defaults.
    DevicesSDkWrapper(std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                      std::shared_ptr<velk::sdk::VelkAuthenticator> facade,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                      std::shared_ptr<VelkConfigManagerProtocol> configManager,
                      std::shared_ptr<UserDefaultsManagerProtocol> userDefaults,
                      std::shared_ptr<velk::sdk::VelkHTTPClient> httpClient);
    // httpClient carries the SDK's requests once it is set up.
    DevicesSDkWrapper(std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                      std::shared_ptr<velk::sdk::VelkAuthenticator> facade,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                      PluginConfigReader readPluginConfigs, StorageMaker makeStorage,
                      std::shared_ptr<velk::sdk::VelkHTTPClient> httpClient);

    // Sets the SDK up with the application's configuration, the authenticator "quarnel", the HTTP client, a new
    // storage adapter and the logger (which this wrapper logs through from now on), then hands the administrator's
    // signal plug-in configurations to the authenticators manager. A failed set-up is logged and returned; the
    // plug-ins are then left alone.
    std::optional<velk::sdk::DeviceAuthenticatorError> initializeSDK(
        std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) override;

    void deleteEnrollment(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment,
                          const std::string& accessToken, std::function<void()> onSuccess,
                          std::function<void()> onError, std::function<void()> onCancel) override;
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment(const std::string& userId) override;
    void readEnrollment(const std::string& userId, EnrollmentCompletion completion) override;
    bool deleteEnrollmentForUserId(const std::string& userId) override;
    void downloadOrgUVSettingWithUserId(const std::string& userId, PolicyCompletion onCompletion) override;

    // Enrolls the device at the org for the user of the access token, with a user-verification key (biometry of
    // the current set, access-control flags 8) when asked. The SDK collects the signals itself.
    static void enroll(const platform::Url& orgURL, const std::string& accessToken, bool enableUserVerification,
                       velk::sdk::VelkAuthenticator::EnrollmentCompletion completion,
                       const std::shared_ptr<velk::sdk::VelkAuthenticator>& facade);

    // How the SDK's answer to a deletion ends it: the user cancelling the local authentication that the device key
    // needed is a cancel, not a failure.
    enum class DeletionOutcome { succeeded, cancelled, failed };
    static DeletionOutcome deletionOutcome(const std::optional<velk::sdk::DeviceAuthenticatorError>& error);

    const std::shared_ptr<velk::sdk::ApplicationConfig>& applicationConfig() const { return applicationConfig_; }
    const std::shared_ptr<OrgStorageProtocol>& orgStorageManager() const { return orgStorageManager_; }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log() const;
    static std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> storedEnrollment(
        velk::sdk::VelkAuthenticator& facade, const std::string& userId);
    // The same, with a storage that cannot be read logged and taken as no enrollment.
    static std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> storedEnrollmentOrNull(
        velk::sdk::VelkAuthenticator& facade, const std::string& userId,
        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log);

    const std::shared_ptr<velk::sdk::ApplicationConfig> applicationConfig_;
    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const std::shared_ptr<velk::sdk::VelkAuthenticator> facade_;
    const PluginConfigReader readPluginConfigs_;
    const StorageMaker makeStorage_;
    const std::shared_ptr<platform::DispatchQueue> readQueue_;  // where readEnrollment reads
    const std::shared_ptr<velk::sdk::VelkHTTPClient> httpClient_;
    mutable std::mutex logMutex_;  // initializeSDK replaces the logger while completions log on the SDK's threads
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
};

}  // namespace quarnel
