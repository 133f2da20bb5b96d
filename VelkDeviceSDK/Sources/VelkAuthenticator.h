#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/SDKSetUp.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedStorageManagerConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Sources/QuarnelAuthenticatorsManager.h"
#include "VelkDeviceSDK/Sources/QuarnelEnrollmentParameters.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The device SDK's facade: the application sets the SDK up once per process and then enrolls, updates, lists
// and removes enrollments through it, and reads its authenticators manager to answer sign-in challenges.
//
// Before a successful set-up every operation completes with (or throws) internalError "SDK is not
// initialized"; storedEnrollments() answers an empty list and applicationConfig() none. A failed set-up changes
// nothing; a later successful one replaces the manager, and operations already running keep the one they
// started with.
//
// Threads: callable from any thread. The manager, the storage configuration and the initialised flag are kept
// together under one mutex; each operation takes a snapshot of them and runs without the lock. Completions run
// where the work ends (an HTTP delivery queue or the signing queue), or at once on the caller's thread for a
// failure found before anything was sent; nothing is moved to the main thread.
class VelkAuthenticator {
public:
    using EnrollmentResult = _VelkAuthenticatorsManager::EnrollmentResult;
    using EnrollmentCompletion = _VelkAuthenticatorsManager::EnrollmentCompletion;
    using PolicyResult = _VelkAuthenticatorsManager::PolicyResult;
    using DeleteCompletion = _VelkAuthenticatorsManager::DeleteCompletion;
    using PolicyCompletion = _VelkAuthenticatorsManager::PolicyCompletion;

    static constexpr const char* kNotInitializedMessage = "SDK is not initialized";
    static constexpr const char* kInvalidEnrollmentMessage = "Invalid enrollment object";
    static constexpr const char* kDefaultConsoleLoggerIdentifier = setup::kDefaultConsoleLoggerIdentifier;
    static constexpr const char* kPushChallengeCategory = setup::kPushChallengeCategory;
    static constexpr const char* kPushUserVerificationChallengeCategory = setup::kPushUserVerificationChallengeCategory;

    // Push-challenge categories go to the given notification centre.
    explicit VelkAuthenticator(
        std::shared_ptr<platform::NotificationCenter> notificationCenter = platform::NotificationCenter::current());

    virtual ~VelkAuthenticator() = default;
    VelkAuthenticator(const VelkAuthenticator&) = delete;
    VelkAuthenticator& operator=(const VelkAuthenticator&) = delete;

    // The process's facade, made empty on first use.
    static const std::shared_ptr<VelkAuthenticator>& shared();

    // Builds the SDK anew: the crypto manager over the application group's keychain access group, the HTTP client
    // (the given one, else a new one over the process's shared session), the server API, the storage, the
    // generators and the manager; registers the enrollments' transaction factory and, when the push settings
    // name titles, the push categories. The token library's requests go through the HTTP client's session.
    //
    // Storage without a configuration: the key-value store over the given shared storage, else over the
    // group's user-defaults suite, restored from a crashed migration's backup and migrated. With one: the
    // multi-storage manager, each of its stores restored and migrated in turn; when the configuration forbids
    // migrations and one is needed, QuarnelStorageError sdkUninitializedDueToStorageMigrationsNotAllowed. A
    // failure on that branch is logged ("Initialize VelkAuthenticator failed") before it is thrown.
    //
    // Throws the failing step's error and leaves the facade as it was. authenticatorId is not used.
    void setUp(std::shared_ptr<ApplicationConfig> applicationConfig, const std::string& authenticatorId,
               std::shared_ptr<VelkHTTPClient> httpClient, std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
               std::optional<VelkSharedStorageManagerConfig> storageConfig,
               std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient);

    // The manager's; none before set-up.
    std::shared_ptr<ApplicationConfig> applicationConfig() const;
    // Null before set-up. Virtual, with isInitialized(), so that tests can stand a scripted manager in its place.
    virtual std::shared_ptr<QuarnelAuthenticatorsManager> authenticatorsManager() const;
    // The last successful set-up's configuration.
    std::optional<VelkSharedStorageManagerConfig> storageConfig() const;
    virtual bool isInitialized() const;

    // A new enrollment with the parameters.
    void enroll(const QuarnelEnrollmentParameters& parameters, EnrollmentCompletion onCompletion);
    // Re-enrolls the enrollment with the parameters; the enrollment's own org is used. Anything but the SDK's
    // enrollment object: internalError "Invalid enrollment object".
    void updateEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                          const QuarnelEnrollmentParameters& parameters, EnrollmentCompletion onCompletion);
    // Re-enrolls with a user-verification key made under the given settings.
    void turnOnUserVerification(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                BiometricEnrollmentSettings biometrics, std::optional<std::string> accessToken,
                                std::optional<DeviceSignals> deviceSignals, EnrollmentCompletion onCompletion);
    // Re-enrolls without a user-verification key.
    void turnOffUserVerification(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                 std::optional<std::string> accessToken, std::optional<DeviceSignals> deviceSignals,
                                 EnrollmentCompletion onCompletion);
    // Deletes at the org with the access token, then from the device.
    void removeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                          const std::string& accessToken, DeleteCompletion onCompletion);
    // Deletes at the org with the enrollment's own authentication token, then from the device.
    void removeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                          DeleteCompletion onCompletion);
    // The org's authenticator metadata for the key, authorised by the access token when given, else the
    // activation token when given, else nothing.
    void fetchMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                       std::optional<std::string> accessToken, std::optional<std::string> activationToken,
                       PolicyCompletion onCompletion);
    // The current policy of the enrollment's org, which is stored for the org as well.
    void fetchMetadata(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                       PolicyCompletion onCompletion);

    // The stored enrollments that are the product's; empty before set-up.
    std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>> storedEnrollments() const;
    // Throw the storage's errors unchanged.
    void saveEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment);
    std::shared_ptr<QuarnelAuthenticatorPolicyProtocol> storedPolicy(const std::string& orgId) const;
    // Removes the enrollment from the storage only; the org is not told.
    void removeEnrollmentFromDevice(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment);

    // The push challenge of a notification, bound to its stored enrollment (the manager's notification parse;
    // throws its errors).
    std::shared_ptr<PushChallenge> pushChallenge(const platform::Notification& notification,
                                                 std::int64_t allowedClockSkewInSeconds) const;
    // The same for the response's notification; the action the user chose is not applied here.
    std::shared_ptr<PushChallenge> pushChallenge(const platform::NotificationResponse& response,
                                                 std::int64_t allowedClockSkewInSeconds) const;

private:
    struct State {
        std::shared_ptr<QuarnelAuthenticatorsManager> authenticatorsManager;
        std::optional<VelkSharedStorageManagerConfig> storageConfig;
        bool isInitialized = false;
    };

    State snapshot() const;
    // The manager; throws the not-initialised error.
    std::shared_ptr<QuarnelAuthenticatorsManager> requireManager() const;
    static void notInitializedFailure(const EnrollmentCompletion& onCompletion);
    static void notInitializedFailure(const DeleteCompletion& onCompletion);
    static void notInitializedFailure(const PolicyCompletion& onCompletion);

    void doInitialize(std::shared_ptr<ApplicationConfig> applicationConfig, std::shared_ptr<VelkHTTPClient> httpClient,
                      std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
                      std::optional<VelkSharedStorageManagerConfig> storageConfig,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient);

    // Parameters of a user-verification change of the enrollment; none without an enrollment.
    static std::optional<QuarnelEnrollmentParameters> userVerificationParameters(
        const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment, std::optional<std::string> accessToken,
        std::optional<DeviceSignals> deviceSignals);
    // Parameters absent: the enrollment is not valid either.
    void update(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                const QuarnelEnrollmentParameters* parameters, EnrollmentCompletion onCompletion);
    // The enroll transaction's inputs; orgHost is the enrollment's own org for an update.
    static EnrollmentContext enrollmentContext(const QuarnelEnrollmentParameters& parameters,
                                               const platform::Url& orgHost);

    const std::shared_ptr<platform::NotificationCenter> notificationCenter_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace velk::sdk
