/*
 * Builds the SDK's working objects for the generic facade and passes facade calls on to the
 * manager that does the work. doInitialize wires crypto, HTTP client, server API and storage
 * together and publishes the finished manager in impl_, the one piece of state that changes after
 * construction. It has to succeed before the operations are of use. They take their own reference
 * to the manager under the mutex and then work without the lock. Calls with a completion report a
 * missing manager through it, while the others throw the same error. An org address is reduced to
 * a bare https origin before it enters a config.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceAuthenticator.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/LegacyServerAPI.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/SDKSetUp.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageManager.h"
#include "VelkJWT/RequestsAPI.h"

namespace velk::sdk {

namespace {

constexpr const char* kInitializingEvent = "Initializing DeviceAuthenticator";
constexpr const char* kInitializedEvent = "Initialized DeviceAuthenticator";

DeviceAuthenticatorError notInitialized() {
    return DeviceAuthenticatorError::internalError(DeviceAuthenticator::kNotInitializedMessage);
}

// "https://" and the host of the address (an address without a scheme read as a host name); an https address
// keeps its explicit port.
std::optional<platform::Url> httpsOrigin(std::string_view address) {
    // A failed parse leaves keepsPort false for good, so an address that needs the retry below
    // loses its port. Of those that parse at once, http with port 8080 comes out without a port,
    // while https with port 8443 keeps it.
    auto url = platform::Url::parse(address);
    const bool keepsPort = url && url->scheme() == "https";
    if (!url) {
        // A broken address with a scheme stays broken; only a bare host name gets one.
        if (address.find("://") != std::string_view::npos) return std::nullopt;
        url = platform::Url::parse("https://" + std::string(address));
    }
    // Catches both a failed retry and an address that parsed without a host, so the code below can
    // rely on a non-empty host.
    if (!url || !url->host() || url->host()->empty()) return std::nullopt;
    std::string host = *url->host();
    // Without the brackets, the colons inside the address would be taken for the start of a port
    // once the origin is parsed again.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 address
    std::string origin = "https://" + host;
    if (keepsPort && url->port()) origin += ":" + std::to_string(*url->port());
    return platform::Url::parse(origin);
}

// Turns an unreadable address into an exception, so that a config can't exist without a usable
// origin.
platform::Url requireOrigin(std::string_view address) {
    auto origin = httpsOrigin(address);
    if (!origin) throw DeviceAuthenticatorError::genericError("Invalid organization URL");
    return std::move(*origin);
}

}  // namespace

const char* DeviceAuthenticatorConstants::rawValue(ConfigKey key) {
    switch (key) {
        case ConfigKey::totpKeyStretchingEnabled:
            return ApplicationConfig::kTOTPKeyStretchingEnabledKey;
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer; such
    // a value gets the same text instead of running off the end.
    return ApplicationConfig::kTOTPKeyStretchingEnabledKey;
}

// The match is exact and case-sensitive, so rawValue's text leads back to its key and an
// upper-case spelling gives none.
std::optional<DeviceAuthenticatorConstants::ConfigKey> DeviceAuthenticatorConstants::configKeyFromRawValue(
    std::string_view text) {
    if (text == ApplicationConfig::kTOTPKeyStretchingEnabledKey) return ConfigKey::totpKeyStretchingEnabled;
    return std::nullopt;
}

DeviceAuthenticatorConfig::DeviceAuthenticatorConfig(std::string_view orgURLText, std::string oidcClientIdValue)
    : orgURL(requireOrigin(orgURLText)),
      authenticatorKey(kAuthenticatorKey),
      oidcClientId(std::move(oidcClientIdValue)) {}

// ---------------------------------------------------------------------------------------------------------------

DeviceAuthenticator::DeviceAuthenticator(std::shared_ptr<platform::NotificationCenter> notificationCenter)
    : notificationCenter_(std::move(notificationCenter)) {}

// Order matters here: each object is handed to those built after it, and impl_ is set last, so
// other threads see either the previous manager or a fully wired one.
void DeviceAuthenticator::doInitialize(std::shared_ptr<ApplicationConfig> applicationConfig,
                                       std::shared_ptr<HTTPClientProtocol> httpClient,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> loggerClient) {
    const auto logger = loggerClient ? std::move(loggerClient) : setup::makeDefaultLogger();
    VELK_LOG_INFO(logger, kInitializingEvent, std::nullopt);

    // applicationConfig is dereferenced here, so it must not be null; the client and the logger
    // may be.
    const auto crypto = std::make_shared<VelkCryptoManager>(applicationConfig->applicationInfo().applicationGroupId,
                                                            std::make_shared<SecKeyHelper>(), logger);
    const auto client = httpClient ? std::move(httpClient)
                                   : std::shared_ptr<HTTPClientProtocol>(
                                         std::make_shared<HTTPClient>(nullptr, logger, UserAgent().userAgentString()));
    const auto restAPI = std::make_shared<LegacyServerAPI>(client, crypto, logger);

    // Declared outside the try block because the manager below needs it once storage has been set
    // up.
    std::shared_ptr<VelkStorageManager> storage;
    try {
        storage = std::make_shared<VelkStorageManager>(restAPI, applicationConfig, logger);
        // Only an SQLite store is migrated; with any other kind the cast gives null and the step
        // is skipped. Migration runs before the manager exists, so no facade call can reach the
        // store through it halfway.
        if (auto sqlite = std::dynamic_pointer_cast<VelkSharedSQLite>(storage->storage())) {
            storage->storageMigrator().migrateToTargetVersion(*sqlite, VelkSharedSQLite::kTypeName);
        }
    } catch (const std::exception& error) {
        VELK_LOG_ERROR(logger, setup::kInitializeFailedEvent, "Error: " + setup::describe(error));
        // Rethrows the original exception with its type intact, so callers can still tell storage
        // errors apart.
        throw;
    }

    // Process-wide state changes only once the storage stands.
    velk::jwt::RequestsAPI::setURLSession(client->urlSession());
    setup::registerPushNotificationCategories(notificationCenter_, applicationConfig->pushSettings());

    // Built before the lock is taken, which keeps the critical section down to a pointer
    // assignment. The manager shares the storage, crypto and server API objects made above.
    auto manager = std::make_shared<_VelkAuthenticatorsManager>(
        applicationConfig, storage, crypto, restAPI, std::make_shared<VelkJWKGenerator>(logger),
        std::make_shared<VelkJWTGenerator>(logger, std::make_shared<JSONEncoder>()), logger);
    {
        std::lock_guard lock(mutex_);
        impl_ = std::move(manager);
    }
    VELK_LOG_INFO(logger, kInitializedEvent, std::nullopt);
}

// Returns a copy of the pointer, so a manager in use stays alive even if another doInitialize
// replaces it meanwhile.
std::shared_ptr<_VelkAuthenticatorsManager> DeviceAuthenticator::impl() const {
    std::lock_guard lock(mutex_);
    return impl_;
}

std::shared_ptr<_VelkAuthenticatorsManager> DeviceAuthenticator::requireImpl() const {
    auto manager = impl();
    if (!manager) throw notInitialized();
    return manager;
}

// Without a manager the completion runs at once on the caller's thread, before this method
// returns. enroll and deleteEnrollment do the same.
void DeviceAuthenticator::downloadPolicy(const DeviceAuthenticatorConfig& authenticatorConfig,
                                         const std::string& accessToken, PolicyCompletion completion) {
    const auto manager = impl();
    if (!manager) return completion(_VelkAuthenticatorsManager::PolicyResult::failure(notInitialized()));
    manager->downloadPolicy(authenticatorConfig.orgURL, authenticatorConfig.authenticatorKey,
                            authenticatorConfig.oidcClientId, ServerAPIToken::accessToken(accessToken),
                            std::move(completion));
}

EnrollmentContext DeviceAuthenticator::enrollmentContext(const std::string& accessToken,
                                                         const DeviceAuthenticatorConfig& authenticatorConfig,
                                                         const EnrollmentParameters& enrollmentParameters) {
    // LOGIN is in both branches, so enabling CIBA adds to it and never replaces it.
    const TransactionType transactionTypes = enrollmentParameters.isCIBAEnabled()
                                                 ? TransactionType{TransactionType::LOGIN, TransactionType::CIBA}
                                                 : TransactionType::LOGIN;
    // The arguments are positional: the empty ones stand for the activation token and for the
    // device and application signals. The access token is therefore the only credential in the
    // context.
    return EnrollmentContext(
        accessToken, std::nullopt, authenticatorConfig.orgURL, authenticatorConfig.authenticatorKey,
        authenticatorConfig.oidcClientId, std::nullopt, std::nullopt, enrollmentParameters.userVerificationSettings(),
        enrollmentParameters.deviceToken(), enrollmentParameters.enrollUserVerificationKey(), transactionTypes);
}

void DeviceAuthenticator::enroll(const std::string& accessToken, const DeviceAuthenticatorConfig& authenticatorConfig,
                                 const EnrollmentParameters& enrollmentParameters, EnrollmentCompletion completion) {
    const auto manager = impl();
    if (!manager) return completion(_VelkAuthenticatorsManager::EnrollmentResult::failure(notInitialized()));
    manager->startEnrollment(enrollmentContext(accessToken, authenticatorConfig, enrollmentParameters), nullptr,
                             nullptr, std::move(completion));
}

std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> DeviceAuthenticator::allEnrollments() {
    return requireImpl()->storageManager()->allEnrollments();
}

void DeviceAuthenticator::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                           std::optional<std::string> accessToken, DeleteCompletion completion) {
    const auto manager = impl();
    if (!manager) return completion(notInitialized());
    manager->deleteEnrollment(enrollment, std::move(accessToken), std::move(completion));
}

std::shared_ptr<PushChallenge> DeviceAuthenticator::parsePushNotification(const platform::Notification& notification,
                                                                          std::int64_t allowedClockSkewInSeconds) {
    return requireImpl()->parse(notification, allowedClockSkewInSeconds);
}

std::shared_ptr<PushChallenge> DeviceAuthenticator::parsePushNotificationResponse(
    const platform::NotificationResponse& response, std::int64_t allowedClockSkewInSeconds) {
    return requireImpl()->parse(response, allowedClockSkewInSeconds);
}

// ---------------------------------------------------------------------------------------------------------------

DeviceAuthenticatorBuilder::DeviceAuthenticatorBuilder(std::shared_ptr<ApplicationConfig> applicationConfig)
    : applicationConfig_(std::move(applicationConfig)) {}

DeviceAuthenticatorBuilder& DeviceAuthenticatorBuilder::setLogger(
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    logger_ = std::move(logger);
    return *this;
}

// The facade is shared with nobody until doInitialize returns, so an exception simply destroys it.
// The null client makes doInitialize create a new one for each facade.
std::shared_ptr<DeviceAuthenticatorProtocol> DeviceAuthenticatorBuilder::build() const {
    auto authenticator = std::make_shared<DeviceAuthenticator>();
    authenticator->doInitialize(applicationConfig_, nullptr, logger_);
    return authenticator;
}

}  // namespace velk::sdk
