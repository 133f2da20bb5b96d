#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentParameters.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Managers/_VelkAuthenticatorsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Fixed values of the generic facade.
struct DeviceAuthenticatorConstants {
    static constexpr const char* sdkVersion = "0.0.1";
    static constexpr const char* sdkName = "DeviceAuthenticator";
    // Where the SDK's database lives inside the application group's container.
    static constexpr const char* sqliteFolderPath = "Library/DeviceSDK/SQLite";
    static constexpr const char* sqliteFileName = "db";
    // The authenticator key of the product's own enrollments.
    static constexpr const char* productAuthenticatorKey = "quarnel";

    // Keys of the application configuration's feature values.
    enum class ConfigKey { totpKeyStretchingEnabled };

    // "totp_key_stretching_enabled".
    static const char* rawValue(ConfigKey key);
    // The key of exactly that text; none for any other.
    static std::optional<ConfigKey> configKeyFromRawValue(std::string_view text);
};

// The org a generic-facade enrollment is for: the bare HTTPS origin of the org's host, the authenticator key
// "custom_app" and the OIDC client.
struct DeviceAuthenticatorConfig {
    static constexpr const char* kAuthenticatorKey = "custom_app";

    // Normalises the org's address to "https://" and its host: the scheme becomes https, and path, query and
    // fragment go. The port goes too, unless the address already is https (then the org is reached where it
    // said). An address without a scheme is read as a host name. Throws DeviceAuthenticatorError genericError
    // "Invalid organization URL" when no host can be read from it.
    DeviceAuthenticatorConfig(std::string_view orgURL, std::string oidcClientId);

    platform::Url orgURL;
    std::string authenticatorKey;
    std::string oidcClientId;
};

// What an application does with the generic facade.
class DeviceAuthenticatorProtocol {
public:
    using PolicyCompletion = _VelkAuthenticatorsManager::PolicyCompletion;
    using EnrollmentCompletion = _VelkAuthenticatorsManager::EnrollmentCompletion;
    using DeleteCompletion = _VelkAuthenticatorsManager::DeleteCompletion;

    virtual ~DeviceAuthenticatorProtocol() = default;

    // The org's authenticator metadata for the config's key and client, with the access token ("Bearer").
    virtual void downloadPolicy(const DeviceAuthenticatorConfig& authenticatorConfig, const std::string& accessToken,
                                PolicyCompletion completion) = 0;
    // A new enrollment with the parameters: push token, user-verification key and settings, and LOGIN (with CIBA
    // when the parameters enable it) as the transaction types. No signals are sent.
    virtual void enroll(const std::string& accessToken, const DeviceAuthenticatorConfig& authenticatorConfig,
                        const EnrollmentParameters& enrollmentParameters, EnrollmentCompletion completion) = 0;
    // Throws the storage's errors.
    virtual std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() = 0;
    // Deletes at the org (with the access token, else the enrollment's own token), then from the device.
    virtual void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                  std::optional<std::string> accessToken, DeleteCompletion completion) = 0;
    // The notification's push challenge (see _VelkAuthenticatorsManager::parse).
    virtual std::shared_ptr<PushChallenge> parsePushNotification(const platform::Notification& notification,
                                                                 std::int64_t allowedClockSkewInSeconds) = 0;
    // The same for the response's notification, with the user's approve or deny action applied.
    virtual std::shared_ptr<PushChallenge> parsePushNotificationResponse(const platform::NotificationResponse& response,
                                                                         std::int64_t allowedClockSkewInSeconds) = 0;
};

// The generic facade of the device SDK, beside the product's VelkAuthenticator: the same kinds of objects over
// the SDK's base classes (the base manager and transactions, the legacy server API, the plain HTTP client and
// VelkStorageManager's SQLite store). Obtained through DeviceAuthenticatorBuilder.
//
// Before a successful initialisation every operation fails with internalError "SDK is not initialized"
// (allEnrollments() and the parses throw it). Threads: callable from any thread; the manager is read under a
// mutex and the operations run without it. Completions run where the manager's work ends.
class DeviceAuthenticator : public DeviceAuthenticatorProtocol {
public:
    static constexpr const char* kNotInitializedMessage = "SDK is not initialized";

    // Push categories go to the given notification centre.
    explicit DeviceAuthenticator(
        std::shared_ptr<platform::NotificationCenter> notificationCenter = platform::NotificationCenter::current());

    // Builds the crypto manager over the application group, the HTTP client (the given one, else a new one with
    // the "DeviceAuthenticator/0.0.1" User-Agent over the shared session), the legacy server API, the storage
    // (an SQLite store is brought up to date), the generators and the base manager; points the token library's
    // requests at the client's session and registers the push categories the settings have titles for. A storage
    // failure is logged ("Initialize VelkAuthenticator failed") and thrown, and leaves the facade as it was.
    void doInitialize(std::shared_ptr<ApplicationConfig> applicationConfig,
                      std::shared_ptr<HTTPClientProtocol> httpClient,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient);

    // Null before a successful initialisation.
    std::shared_ptr<_VelkAuthenticatorsManager> impl() const;

    void downloadPolicy(const DeviceAuthenticatorConfig& authenticatorConfig, const std::string& accessToken,
                        PolicyCompletion completion) override;
    void enroll(const std::string& accessToken, const DeviceAuthenticatorConfig& authenticatorConfig,
                const EnrollmentParameters& enrollmentParameters, EnrollmentCompletion completion) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override;
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                          std::optional<std::string> accessToken, DeleteCompletion completion) override;
    std::shared_ptr<PushChallenge> parsePushNotification(const platform::Notification& notification,
                                                         std::int64_t allowedClockSkewInSeconds) override;
    std::shared_ptr<PushChallenge> parsePushNotificationResponse(const platform::NotificationResponse& response,
                                                                 std::int64_t allowedClockSkewInSeconds) override;

    // The enroll transaction's inputs for the parameters.
    static EnrollmentContext enrollmentContext(const std::string& accessToken,
                                               const DeviceAuthenticatorConfig& authenticatorConfig,
                                               const EnrollmentParameters& enrollmentParameters);

private:
    // The manager; throws the not-initialised error.
    std::shared_ptr<_VelkAuthenticatorsManager> requireImpl() const;

    const std::shared_ptr<platform::NotificationCenter> notificationCenter_;
    mutable std::mutex mutex_;
    std::shared_ptr<_VelkAuthenticatorsManager> impl_;
};

// Makes generic facades for one application configuration.
class DeviceAuthenticatorBuilder {
public:
    explicit DeviceAuthenticatorBuilder(std::shared_ptr<ApplicationConfig> applicationConfig);

    // Replaces the logger the facades get (none: the SDK's own); returns this builder.
    DeviceAuthenticatorBuilder& setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

    // A new facade, initialised with the configuration, its own HTTP client and the builder's logger. Throws the
    // initialisation's error, in which case no facade exists.
    std::shared_ptr<DeviceAuthenticatorProtocol> build() const;

private:
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
