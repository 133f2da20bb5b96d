#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Result.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentContext.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/PushChallenge.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionDeleteEnrollment.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Holds the services every transaction shares and turns the facade's calls into transactions: an enrollment
// (new or an update), the deletion of an enrollment, the refresh of an org's policy. Every transaction it
// starts is finished here: the org's error code is recorded on the enrollment, and an enroll attempt is rolled
// back or cleaned up.
//
// Threads: no lock; the fields are fixed at construction. An operation runs on the caller's thread until its
// first exchange; its completion runs exactly once where the transaction finishes (an HTTP delivery queue or
// the signing queue), or at once on the caller's thread for a failure found before anything was sent.
//
// Identity class: make with std::make_shared.
class _VelkAuthenticatorsManager : public std::enable_shared_from_this<_VelkAuthenticatorsManager> {
public:
    using EnrollmentResult =
        platform::Result<std::shared_ptr<AuthenticatorEnrollmentProtocol>, DeviceAuthenticatorError>;
    using EnrollmentCompletion = std::function<void(EnrollmentResult)>;
    using MetadataReceived = EnrollTransactionProtocol::MetadataReceived;
    // No error once the enrollment is gone from the device.
    using DeleteCompletion = std::function<void(std::optional<DeviceAuthenticatorError>)>;
    using PolicyResult = platform::Result<std::shared_ptr<AuthenticatorPolicyProtocol>, DeviceAuthenticatorError>;
    using PolicyCompletion = std::function<void(PolicyResult)>;

    static constexpr const char* kDeleteFailedEvent = "Delete flow failed";
    static constexpr const char* kDeviceDeletedOnServerEvent = "Device deleted on server";
    static constexpr const char* kDeleteCompletedEvent = "Delete flow completed successfully";

    // Makes a signals manager of its own, without plug-ins until setUpSignalPlugins runs.
    _VelkAuthenticatorsManager(std::shared_ptr<ApplicationConfig> applicationConfig,
                               std::shared_ptr<PersistentStorageProtocol> storageManager,
                               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                               std::shared_ptr<ServerAPIProtocol> restAPI,
                               std::shared_ptr<VelkJWKGenerator> jwkGenerator,
                               std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~_VelkAuthenticatorsManager() = default;

    _VelkAuthenticatorsManager(const _VelkAuthenticatorsManager&) = delete;
    _VelkAuthenticatorsManager& operator=(const _VelkAuthenticatorsManager&) = delete;

    // Enrolls anew (no enrollment to update) or updates the enrollment. An update runs with the org's stored
    // policy (none when it cannot be read). On failure the error's server code is recorded on the enrollment
    // being updated and the attempt's keys are rolled back; on success the resulting enrollment's server error
    // is cleared and the attempt cleans up. The completion then receives the transaction's result unchanged.
    virtual void startEnrollment(EnrollmentContext context, std::shared_ptr<AuthenticatorEnrollment> enrollmentToUpdate,
                                 MetadataReceived onMetadataReceived, EnrollmentCompletion onCompletion);

    // Deletes the enrollment at the org (with the access token, or with the enrollment's own authentication
    // token), then from the device. When the org answers that the enrollment, its user or the device no longer
    // counts (deleted, suspended or not found), the enrollment is removed from the device all the same. Any
    // other failure keeps it. Not an AuthenticatorEnrollment: internalError "Invalid object type", nothing sent.
    virtual void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                  std::optional<std::string> accessToken, DeleteCompletion onCompletion);

    // The org's authenticator metadata for the key, downloaded with the credential, as a policy.
    void downloadPolicy(const platform::Url& orgHost, const std::string& authenticatorKey,
                        std::optional<std::string> oidcClientId, const ServerAPIToken& token,
                        PolicyCompletion onCompletion) const;

    // Downloads the org's current policy with an authentication token of the enrollment, records the outcome
    // on the enrollment and stores the new policy for the org (a policy that cannot be stored is not reported).
    void refreshPolicy(const std::shared_ptr<AuthenticatorEnrollment>& enrollment, const std::string& authenticatorKey,
                       PolicyCompletion onCompletion);

    // Replaces the signal plug-ins with those of the managed manifests and the ready-made ones.
    void setUpSignalPlugins(const std::vector<SignalPluginFactory::Plugin>& customPlugins,
                            const std::vector<platform::Bytes>& signalPluginConfigs);

    // The push challenge of a notification, bound to its stored enrollment; on the caller's thread. Throws
    // pushNotRecognized for user information with a key that is not text or a payload that is no push (logged),
    // the token's own errors, internalError "Bad challenge" for a token without an object "challengeContext" or
    // without "authenticatorEnrollmentId", and accountNotFoundForChallenge (carrying the challenge) when that
    // enrollment is not stored. The token's signature is checked when the challenge is answered.
    virtual std::shared_ptr<PushChallenge> parse(const platform::Notification& notification,
                                                 std::int64_t allowedClockSkewInSeconds);
    // The same for the response's notification; the chosen action then sets the user's answer: exactly
    // "APPROVE_BUTTON" approves, "DENY_BUTTON" denies, anything else leaves it unanswered.
    virtual std::shared_ptr<PushChallenge> parse(const platform::NotificationResponse& response,
                                                 std::int64_t allowedClockSkewInSeconds);

    // Whether an org's answer means the enrollment no longer counts on the server, so it goes from the device.
    static bool removesEnrollmentLocally(const DeviceAuthenticatorError& error);

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<PersistentStorageProtocol>& storageManager() const { return storageManager_; }
    const std::shared_ptr<VelkJWKGenerator>& jwkGenerator() const { return jwkGenerator_; }
    const std::shared_ptr<VelkJWTGenerator>& jwtGenerator() const { return jwtGenerator_; }
    const std::shared_ptr<SignalsManager>& signalsManager() const { return signalsManager_; }
    const std::shared_ptr<ApplicationConfig>& applicationConfig() const { return applicationConfig_; }

protected:
    // The transactions the manager runs; the product replaces both with its own.
    virtual std::shared_ptr<EnrollTransactionProtocol> makeEnrollTransaction(EnrollTransactionParameters parameters);
    virtual std::shared_ptr<VelkTransactionDeleteEnrollment> makeDeleteTransaction(
        std::shared_ptr<AuthenticatorEnrollment> enrollment, std::optional<std::string> accessToken);

private:
    void deleteFromDevice(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                          const DeleteCompletion& onCompletion) const;

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<PersistentStorageProtocol> storageManager_;
    const std::shared_ptr<VelkJWKGenerator> jwkGenerator_;
    const std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
    const std::shared_ptr<SignalsManager> signalsManager_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
};

}  // namespace velk::sdk
