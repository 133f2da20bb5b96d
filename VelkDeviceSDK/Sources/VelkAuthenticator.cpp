/*
 * Fronts the device authenticator for the application: set-up builds the storage, crypto, server
 * API and manager, and the enrollment, policy, storage and push calls go to that manager. Set-up
 * publishes the manager, the storage configuration and the initialized flag together under a
 * mutex, and readers work on a copy of them. Set-up must come first. Until then, calls with a
 * completion report a not-initialized error through it, storedEnrollments() gives an empty list,
 * and the remaining storage and push calls throw the same error.
 */
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"

#include <algorithm>
#include <set>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/SDKSetUp.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkEnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/QuarnelStorageLookups.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"
#include "VelkJWT/RequestsAPI.h"
#include "Platform/NeverDestroyed.h"

namespace velk::sdk {

namespace {

constexpr const char* kInitializingEvent = "Initializing VelkAuthenticator";

// Used both by the completion failures and by requireManager(), so the message is the same whether
// the error is delivered or thrown.
DeviceAuthenticatorError notInitialized() {
    return DeviceAuthenticatorError::internalError(VelkAuthenticator::kNotInitializedMessage);
}

// The storage a configuration asks for: the multi-storage manager, each of its stores restored and migrated.
std::shared_ptr<PersistentStorageProtocol> configuredStorage(
    const VelkSharedStorageManagerConfig& config, const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
    const std::shared_ptr<ServerAPIProtocol>& restAPI, const std::shared_ptr<ApplicationConfig>& applicationConfig) {
    auto manager = std::make_shared<VelkMultiStorageManager>(config, logger, restAPI, applicationConfig);
    // Checked ahead of the loop, so when a migration is due but not allowed, this function
    // restores and migrates no store. When migration is allowed, the && stops early and
    // isMigrationNeeded() is not called.
    if (!config.allowsMigration && manager->isMigrationNeeded()) {
        throw QuarnelStorageError::sdkUninitializedDueToStorageMigrationsNotAllowed();
    }
    // One store may serve several roles; it is brought up to date once.
    std::set<const PersistentStorageProtocol*> migrated;
    for (const auto& store : manager->storages()) {
        // Stores are told apart by address: for the list A, B, A the second A is already in the
        // set, insert() reports false and the store is skipped. The raw pointers serve only as
        // keys and are not dereferenced.
        if (!migrated.insert(store.get()).second) continue;
        // Each known type migrates under its own type name, and only the key-value store has a
        // restore step. A store of another type passes through untouched and without an error.
        if (auto sqlite = std::dynamic_pointer_cast<VelkSharedSQLite>(store)) {
            manager->storageMigrator().migrateToTargetVersion(*sqlite, VelkSharedSQLite::kTypeName);
        } else if (auto keyValue = std::dynamic_pointer_cast<VelkKeyValueStorageManager>(store)) {
            // Must stay ahead of the migration, so that the migrator works on the data as the
            // restore left it.
            keyValue->restoreFromBackupIfLastMigrationCrashed();
            manager->storageMigrator().migrateToTargetVersion(*keyValue, VelkKeyValueStorageManager::kTypeName);
        }
    }
    return manager;
}

// The key-value store over the host's shared storage (or the group's suite), restored and migrated.
std::shared_ptr<PersistentStorageProtocol> keyValueStorage(
    std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage, const std::string& applicationGroupId,
    const std::shared_ptr<VelkSharedCryptoProtocol>& crypto, const std::shared_ptr<ServerAPIProtocol>& restAPI,
    const std::shared_ptr<ApplicationConfig>& applicationConfig,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
    // A storage given by the host is used as it is; the application group id chooses one only when
    // the host gave none.
    if (!sharedStorage) sharedStorage = std::make_shared<VelkSharedUserDefaultsStorage>(applicationGroupId, logger);
    auto store = std::make_shared<VelkKeyValueStorageManager>(std::move(sharedStorage), crypto, restAPI,
                                                              applicationConfig, logger);
    store->restoreFromBackupIfLastMigrationCrashed();
    // Unlike configuredStorage(), this path has no allowsMigration check, so the migrator is
    // called at every set-up made without a storage configuration.
    VelkStorageMigrator(logger).migrateToTargetVersion(*store, VelkKeyValueStorageManager::kTypeName);
    return store;
}

}  // namespace

VelkAuthenticator::VelkAuthenticator(std::shared_ptr<platform::NotificationCenter> notificationCenter)
    : notificationCenter_(std::move(notificationCenter)) {}

// C++ initializes a function-local static once even when threads race, so each caller gets the
// same instance. It starts without a manager, and setUp() has to run on it before enrollment calls
// can work.
const std::shared_ptr<VelkAuthenticator>& VelkAuthenticator::shared() {
    static const auto& instance = platform::neverDestroyed(std::make_shared<VelkAuthenticator>());
    return instance;
}

void VelkAuthenticator::setUp(std::shared_ptr<ApplicationConfig> applicationConfig,
                              const std::string& /*authenticatorId*/, std::shared_ptr<VelkHTTPClient> httpClient,
                              std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
                              std::optional<VelkSharedStorageManagerConfig> storageConfig,
                              std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient) {
    // A storage failure in doInitialize() leaves here as an exception; there is no completion to
    // report it through.
    doInitialize(std::move(applicationConfig), std::move(httpClient), std::move(sharedStorage),
                 std::move(storageConfig), std::move(loggerClient));
}

// Builds the parts in the order they depend on each other: logger, crypto, HTTP client, server
// API, storage, manager. The application configuration must not be null, since it is dereferenced
// without a check. A missing logger or HTTP client is replaced by a default. May be called again;
// the new state then replaces the old as a whole.
void VelkAuthenticator::doInitialize(std::shared_ptr<ApplicationConfig> applicationConfig,
                                     std::shared_ptr<VelkHTTPClient> httpClient,
                                     std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
                                     std::optional<VelkSharedStorageManagerConfig> storageConfig,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient) {
    const auto logger = loggerClient ? std::move(loggerClient) : setup::makeDefaultLogger();
    VELK_LOG_INFO(logger, kInitializingEvent, std::nullopt);

    const std::string applicationGroupId = applicationConfig->applicationInfo().applicationGroupId;
    const auto crypto =
        std::make_shared<VelkCryptoManager>(applicationGroupId, std::make_shared<SecKeyHelper>(), logger);
    // Only the default client is given the SDK's user agent string here; a client from the host is
    // taken as it comes.
    const std::shared_ptr<HTTPClientProtocol> client =
        httpClient ? std::shared_ptr<HTTPClientProtocol>(std::move(httpClient))
                   : std::make_shared<VelkHTTPClient>(nullptr, logger, DeviceSDKUserAgent().userAgentString());
    const auto restAPI = std::make_shared<QuarnelServerAPI>(client, crypto, logger);

    std::shared_ptr<PersistentStorageProtocol> storage;
    // A storage configuration takes precedence: when there is one, sharedStorage is not consulted
    // at all.
    if (storageConfig) {
        try {
            storage = configuredStorage(*storageConfig, logger, restAPI, applicationConfig);
        } catch (const std::exception& error) {
            VELK_LOG_ERROR(logger, setup::kInitializeFailedEvent, "Error: " + setup::describe(error));
            // The bare throw passes on the original exception with its type intact, so the caller
            // can still tell a forbidden migration from another failure.
            throw;
        }
    } else {
        storage =
            keyValueStorage(std::move(sharedStorage), applicationGroupId, crypto, restAPI, applicationConfig, logger);
    }

    // Nothing process-wide changes before the storage is ready, so a failed set-up leaves everything as it was.
    velk::jwt::RequestsAPI::setURLSession(client->urlSession());
    // Set before the manager is published, so on a first set-up a call that finds the manager also
    // finds this switch in place.
    setTotpKeyStretchingEnabled(applicationConfig->isTOTPKeyStretchingEnabled());
    setup::registerPushNotificationCategories(notificationCenter_, applicationConfig->pushSettings());

    // The manager gets the same server API object as the storage, so both send their requests
    // through one HTTP client.
    auto manager = std::make_shared<QuarnelAuthenticatorsManager>(
        applicationConfig, storage, crypto, restAPI, std::make_shared<VelkJWKGenerator>(logger),
        std::make_shared<VelkJWTGenerator>(logger, std::make_shared<JSONEncoder>()), logger);
    // Registered before the state is published, so an enrollment begun the moment the manager
    // becomes visible already has its factory.
    EnrollmentTransactionFactory::setShared(std::make_shared<VelkEnrollmentTransactionFactory>());

    // Locked only for the assignment, so slow work such as a migration does not hold up readers.
    // The three values change as one: a reader sees the old set or the new set, never a mixture.
    // The storage configuration is moved from only here, after configuredStorage() has read it.
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State{std::move(manager), std::move(storageConfig), true};
}

// Returns a copy made under the lock, so callers use the manager and run completions with the
// mutex free, and a completion may call back into this object without a deadlock. The copy's
// shared pointer also keeps its manager alive if another set-up replaces it meanwhile.
VelkAuthenticator::State VelkAuthenticator::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::shared_ptr<ApplicationConfig> VelkAuthenticator::applicationConfig() const {
    const auto manager = snapshot().authenticatorsManager;
    // Before set-up the answer is null rather than an error.
    return manager ? manager->applicationConfig() : nullptr;
}

// Each accessor takes its own snapshot, so a set-up may finish between two calls. The methods
// below therefore fetch the manager once and both test and use that one pointer.
std::shared_ptr<QuarnelAuthenticatorsManager> VelkAuthenticator::authenticatorsManager() const {
    return snapshot().authenticatorsManager;
}

std::optional<VelkSharedStorageManagerConfig> VelkAuthenticator::storageConfig() const {
    return snapshot().storageConfig;
}

bool VelkAuthenticator::isInitialized() const {
    return snapshot().isInitialized;
}

// Runs the completion on the calling thread, before the public method returns. The overloads
// differ only in completion type, so the guard at the top of each asynchronous method reads the
// same.
void VelkAuthenticator::notInitializedFailure(const EnrollmentCompletion& onCompletion) {
    onCompletion(_VelkAuthenticatorsManager::EnrollmentResult::failure(notInitialized()));
}

void VelkAuthenticator::notInitializedFailure(const DeleteCompletion& onCompletion) {
    // A delete completion takes the error itself, where the other two take a result that wraps it.
    onCompletion(notInitialized());
}

void VelkAuthenticator::notInitializedFailure(const PolicyCompletion& onCompletion) {
    onCompletion(_VelkAuthenticatorsManager::PolicyResult::failure(notInitialized()));
}

// For methods that have no completion to carry an error. Callers chain on the returned pointer,
// and that temporary lives to the end of the full expression, which keeps the manager alive
// through the chained call.
std::shared_ptr<QuarnelAuthenticatorsManager> VelkAuthenticator::requireManager() const {
    auto manager = snapshot().authenticatorsManager;
    if (!manager) throw notInitialized();
    return manager;
}

void VelkAuthenticator::enroll(const QuarnelEnrollmentParameters& parameters, EnrollmentCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // The host comes from the parameters, and the first null says there is no existing enrollment;
    // update() passes one in that place.
    manager->startEnrollment(enrollmentContext(parameters, parameters.orgHost()), nullptr, nullptr,
                             std::move(onCompletion));
}

void VelkAuthenticator::updateEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                         const QuarnelEnrollmentParameters& parameters,
                                         EnrollmentCompletion onCompletion) {
    // update() reads the parameters only while it builds the context, so the pointer need not
    // outlive this call.
    update(enrollment, &parameters, std::move(onCompletion));
}

// Runs as an ordinary update whose parameters switch the biometric key on. A null enrollment
// yields no parameters, and the null pointer passed on makes update() report the failure, so
// errors take a single path.
void VelkAuthenticator::turnOnUserVerification(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                               BiometricEnrollmentSettings biometrics,
                                               std::optional<std::string> accessToken,
                                               std::optional<DeviceSignals> deviceSignals,
                                               EnrollmentCompletion onCompletion) {
    auto parameters = userVerificationParameters(enrollment, std::move(accessToken), std::move(deviceSignals));
    if (parameters) parameters->enableBiometricKey(biometrics);
    update(enrollment, parameters ? &*parameters : nullptr, std::move(onCompletion));
}

// Takes the same path as turnOnUserVerification(), but switches the biometric key off and needs no
// biometric settings.
void VelkAuthenticator::turnOffUserVerification(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                                std::optional<std::string> accessToken,
                                                std::optional<DeviceSignals> deviceSignals,
                                                EnrollmentCompletion onCompletion) {
    auto parameters = userVerificationParameters(enrollment, std::move(accessToken), std::move(deviceSignals));
    if (parameters) parameters->disableBiometricKey();
    update(enrollment, parameters ? &*parameters : nullptr, std::move(onCompletion));
}

std::optional<QuarnelEnrollmentParameters> VelkAuthenticator::userVerificationParameters(
    const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment, std::optional<std::string> accessToken,
    std::optional<DeviceSignals> deviceSignals) {
    // Gives no value instead of failing here, because update() checks set-up first: with no
    // manager and a null enrollment, the caller gets the not-initialized error, not the
    // invalid-enrollment one.
    if (!enrollment) return std::nullopt;
    return std::make_optional<QuarnelEnrollmentParameters>(
        enrollment->organization().url, QuarnelEnrollmentParameters::kDefaultAuthenticatorKey, std::move(accessToken),
        std::nullopt, std::move(deviceSignals), std::nullopt);
}

void VelkAuthenticator::update(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                               const QuarnelEnrollmentParameters* parameters, EnrollmentCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // The manager needs the concrete enrollment type. A null pointer and another implementation of
    // the protocol both cast to null, and both end in the invalid-enrollment failure below.
    auto toUpdate = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment);
    if (!toUpdate || !parameters) {
        onCompletion(_VelkAuthenticatorsManager::EnrollmentResult::failure(
            DeviceAuthenticatorError::internalError(kInvalidEnrollmentMessage)));
        return;
    }
    // An update always goes to the enrollment's own org.
    auto context = enrollmentContext(*parameters, toUpdate->organization().url);
    // The context is built in a statement of its own because this call moves toUpdate away;
    // argument evaluation order is not fixed, so reading its organization within the same call
    // could meet a null pointer.
    manager->startEnrollment(std::move(context), std::move(toUpdate), nullptr, std::move(onCompletion));
}

// The host is a separate argument so that update() can put the enrollment's own org in place of
// the one in the parameters. A missing push token becomes DeviceToken::empty() rather than an
// absent value.
EnrollmentContext VelkAuthenticator::enrollmentContext(const QuarnelEnrollmentParameters& parameters,
                                                       const platform::Url& orgHost) {
    return EnrollmentContext(
        parameters.accessToken(), parameters.activationToken(), orgHost, parameters.authenticatorKey(), std::nullopt,
        parameters.deviceSignals(), parameters.applicationSignals(), parameters.biometricSettings(),
        parameters.pushToken() ? DeviceToken::tokenString(*parameters.pushToken()) : DeviceToken::empty(),
        parameters.enrollBiometricKey(), std::nullopt);
}

void VelkAuthenticator::removeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                         const std::string& accessToken, DeleteCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // No cast is made here, unlike in update(): the manager receives the enrollment pointer as
    // given, even when it is null.
    manager->deleteEnrollment(enrollment, accessToken, std::move(onCompletion));
}

void VelkAuthenticator::removeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                         DeleteCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // Differs from the other overload in handing the manager no access token.
    manager->deleteEnrollment(enrollment, std::nullopt, std::move(onCompletion));
}

void VelkAuthenticator::fetchMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                                      std::optional<std::string> accessToken,
                                      std::optional<std::string> activationToken, PolicyCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // The access token wins when both are given: access A with activation B sends A, B alone sends
    // B, and neither sends none(). Presence is what counts, so an access token that holds an empty
    // string still hides the activation token.
    const auto token = accessToken       ? ServerAPIToken::accessToken(std::move(*accessToken))
                       : activationToken ? ServerAPIToken::activationToken(std::move(*activationToken))
                                         : ServerAPIToken::none();
    manager->downloadPolicy(orgHost, authenticatorKey, std::nullopt, token, std::move(onCompletion));
}

void VelkAuthenticator::fetchMetadata(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                      PolicyCompletion onCompletion) {
    const auto manager = authenticatorsManager();
    if (!manager) return notInitializedFailure(onCompletion);
    // Refreshing needs the concrete type, so a null or foreign enrollment is reported through the
    // completion and the manager is not called.
    const auto toRefresh = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment);
    if (!toRefresh) {
        onCompletion(_VelkAuthenticatorsManager::PolicyResult::failure(
            DeviceAuthenticatorError::internalError(kInvalidEnrollmentMessage)));
        return;
    }
    // The caller gives no authenticator key here, so the default one is used, as in
    // userVerificationParameters().
    manager->refreshPolicy(toRefresh, QuarnelEnrollmentParameters::kDefaultAuthenticatorKey, std::move(onCompletion));
}

std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>> VelkAuthenticator::storedEnrollments() const {
    const auto manager = authenticatorsManager();
    // An empty list can thus mean that set-up has not run or that nothing is stored;
    // isInitialized() tells the two apart.
    if (!manager) return {};
    return quarnelStoredEnrollments(*manager->storageManager());
}

void VelkAuthenticator::saveEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    // Throws the not-initialized error before set-up, and writes through the storage manager
    // without involving a transaction here.
    requireManager()->storageManager()->storeEnrollment(enrollment);
}

std::shared_ptr<QuarnelAuthenticatorPolicyProtocol> VelkAuthenticator::storedPolicy(const std::string& orgId) const {
    // A missing set-up throws here, where storedEnrollments() returns an empty list.
    return quarnelStoredPolicy(*requireManager()->storageManager(), orgId);
}

void VelkAuthenticator::removeEnrollmentFromDevice(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    // Goes straight to the storage manager and takes no token or completion, whereas
    // removeEnrollment() asks the authenticators manager to do the deletion.
    requireManager()->storageManager()->deleteEnrollment(enrollment);
}

std::shared_ptr<PushChallenge> VelkAuthenticator::pushChallenge(const platform::Notification& notification,
                                                                std::int64_t allowedClockSkewInSeconds) const {
    // The permitted clock skew is in seconds and is passed to the parser unchanged.
    return requireManager()->parse(notification, allowedClockSkewInSeconds);
}

std::shared_ptr<PushChallenge> VelkAuthenticator::pushChallenge(const platform::NotificationResponse& response,
                                                                std::int64_t allowedClockSkewInSeconds) const {
    // Only the notification inside the response is read, so this overload parses exactly what the
    // other one would.
    return requireManager()->parse(response.notification, allowedClockSkewInSeconds);
}

}  // namespace velk::sdk
