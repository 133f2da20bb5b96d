/*
 * Runs the application's tasks on the device SDK: set-up, finding a user's enrollment, deleting it
 * and fetching its org's policy. Set-up comes first, since it gives the SDK its storage, HTTP
 * client and logger and then its plug-in configurations. Lookups share one helper that matches by
 * user identifier; callers choose between a direct read on their own thread and one on the read
 * queue. The logger is the state that changes after construction, so it is guarded by a mutex and
 * copied out for use. Closures take the SDK object and that copy instead of this wrapper.
 */
#include "Authenticator/Manager/DevicesSDkWrapper.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/Storage/VelkDevicesSDKStorageManager.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/AppMetadata.h"
#include "Platform/BoundCallback.h"

namespace quarnel {

namespace {

constexpr const char* kEnrollmentEventName = "Enrollment";

using velk::sdk::DeviceAuthenticatorError;
using velk::sdk::QuarnelAuthenticatorEnrollmentProtocol;

}  // namespace

// Wraps the two managers in closures and delegates to the constructor below, so the rest of the
// class knows only how to get plug-in configurations and a storage. Both closures run at set-up,
// not here, so a repeated set-up reads the configurations again and makes a new storage manager.
DevicesSDkWrapper::DevicesSDkWrapper(std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                     std::shared_ptr<velk::sdk::VelkAuthenticator> facade,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     std::shared_ptr<VelkConfigManagerProtocol> configManager,
                                     std::shared_ptr<UserDefaultsManagerProtocol> userDefaults,
                                     std::shared_ptr<velk::sdk::VelkHTTPClient> httpClient)
    : DevicesSDkWrapper(std::move(orgStorageManager), std::move(facade), std::move(log),
                        [configManager = std::move(configManager)] { return configManager->readEdrConfig(); },
                        [userDefaults = std::move(userDefaults)] {
                            return std::make_shared<VelkDevicesSDKStorageManager>(userDefaults);
                        },
                        std::move(httpClient)) {}

DevicesSDkWrapper::DevicesSDkWrapper(std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                     std::shared_ptr<velk::sdk::VelkAuthenticator> facade,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     PluginConfigReader readPluginConfigs, StorageMaker makeStorage,
                                     std::shared_ptr<velk::sdk::VelkHTTPClient> httpClient)
    : applicationConfig_(std::make_shared<velk::sdk::ApplicationConfig>(
          AppMetadata::bundleIdentifier(), AppMetadata::version(), platform::AppMetadata::keychainAccessGroup())),
      orgStorageManager_(std::move(orgStorageManager)),
      facade_(std::move(facade)),
      readPluginConfigs_(std::move(readPluginConfigs)),
      makeStorage_(std::move(makeStorage)),
      readQueue_(platform::DispatchQueue::create("com.velk.quarnel.sdk.enrollment-read")),
      httpClient_(std::move(httpClient)),
      log_(std::move(log)) {}

// Sorts the SDK's optional error into three outcomes. No error is success; a security error of
// kind localAuthenticationCancelled is a cancellation; a security error of another kind, or an
// error of another sort, is a failure.
DevicesSDkWrapper::DeletionOutcome DevicesSDkWrapper::deletionOutcome(
    const std::optional<DeviceAuthenticatorError>& error) {
    if (!error) return DeletionOutcome::succeeded;
    const auto* security = error->securityErrorValue();
    // Both the outer kind and the inner pointer are checked before the inner kind is read, as an
    // error of another sort need not carry a security error.
    if (error->kind() == DeviceAuthenticatorError::Kind::securityError && security != nullptr &&
        security->kind() == velk::sdk::SecurityError::Kind::localAuthenticationCancelled) {
        return DeletionOutcome::cancelled;
    }
    return DeletionOutcome::failed;
}

// Returns a copy of the shared pointer, so the lock is held only for the copy and a logger
// replaced meanwhile stays alive for whoever is still using it.
std::shared_ptr<velk::logger::VelkLoggerProtocol> DevicesSDkWrapper::log() const {
    std::lock_guard hold(logMutex_);
    return log_;
}

std::optional<DeviceAuthenticatorError> DevicesSDkWrapper::initializeSDK(
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    {
        // The logger is replaced before set-up, so it stays in place even if set-up fails. The
        // inner scope releases the mutex before the SDK is called; the mutex is not recursive, so
        // a call to log() on this thread under the lock would hang.
        std::lock_guard hold(logMutex_);
        log_ = logger;
    }
    // Making the storage happens inside the try as well, so an exception from it is logged and
    // returned like one from the SDK itself.
    try {
        // The SDK's requests go through the application's client: its User-Agent, API log lines and body bound.
        facade_->setUp(applicationConfig_, kAuthenticatorId, httpClient_, makeStorage_(),
                       std::nullopt, logger);
    } catch (const std::exception& error) {
        // Callers go on with an SDK that is not set up; the log is where the reason is found later.
        auto failure = DeviceAuthenticatorError::fromError(error);
        VELK_LOG_ERROR(logger, kEnrollmentEventName, "Device SDK set-up failed: " + failure.debugDescription());
        return failure;
    }
    // Plug-ins are handed over only after a successful set-up, since a failure has already
    // returned above. When there is no manager, the configurations are not read at all.
    if (const auto manager = facade_->authenticatorsManager()) {
        manager->setUpSignalPlugins({}, readPluginConfigs_());
    }
    return std::nullopt;
}

void DevicesSDkWrapper::deleteEnrollment(const std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>& enrollment,
                                         const std::string& accessToken, std::function<void()> onSuccess,
                                         std::function<void()> onError, std::function<void()> onCancel) {
    // The logger is fetched now, on the calling thread, so a failure is logged to the one current
    // when the deletion began, even if set-up replaces it before the SDK answers.
    facade_->removeEnrollment(enrollment, accessToken,
                              [log = log(), onSuccess = std::move(onSuccess), onError = std::move(onError),
                               onCancel = std::move(onCancel)](std::optional<DeviceAuthenticatorError> error) {
                                  // Each case returns after its one callback, which keeps the
                                  // promise that exactly one of the three runs per answer.
                                  switch (deletionOutcome(error)) {
                                      case DeletionOutcome::succeeded:
                                          return onSuccess();
                                      case DeletionOutcome::cancelled:
                                          // The user chose not to unlock the key: nothing worth a log line.
                                          return onCancel();
                                      case DeletionOutcome::failed:
                                          // The error can be dereferenced here because
                                          // deletionOutcome gives failed only when one is present.
                                          VELK_LOG_ERROR(log, kEnrollmentEventName, error->debugDescription());
                                          return onError();
                                  }
                              });
}

std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol> DevicesSDkWrapper::enrollment(const std::string& userId) {
    // Reads on the calling thread, and an exception from the storage passes through to the caller;
    // readEnrollment turns it into null instead.
    return storedEnrollment(*facade_, userId);
}

void DevicesSDkWrapper::readEnrollment(const std::string& userId, EnrollmentCompletion completion) {
    // The logger and SDK object are captured before queueing, so the closure does not touch this
    // wrapper. The completion is wrapped for delivery on the main queue, so the read queue only
    // hands over the result.
    readQueue_->async([facade = facade_, userId, log = log(),
                       answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))] {
        answer(storedEnrollmentOrNull(*facade, userId, log));
    });
}

std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol> DevicesSDkWrapper::storedEnrollmentOrNull(
    velk::sdk::VelkAuthenticator& facade, const std::string& userId,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    // Used by the closures on the read queue, where no caller could catch an exception. Turning it
    // into null lets them still answer their completion; the log is then the only place that tells
    // a failed read from a user without an enrollment.
    try {
        return storedEnrollment(facade, userId);
    } catch (const std::exception& error) {
        VELK_LOG_ERROR(log, kEnrollmentEventName, std::string("could not read enrollments: ") + error.what());
        return nullptr;
    }
}

std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol> DevicesSDkWrapper::storedEnrollment(
    velk::sdk::VelkAuthenticator& facade, const std::string& userId) {
    // The first match wins: with stored users u1, u2, u2 a search for u2 returns the second entry.
    // The shared pointer is returned by value, so the enrollment outlives the temporary list it
    // came from.
    const auto firstOfUser = [&]() -> std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol> {
        for (auto& stored : facade.storedEnrollments()) {
            if (stored->userId() == userId) return stored;
        }
        return nullptr;
    };
    // The storage is read a second time for the enrollment that is handed out, as callers have always had it.
    if (!firstOfUser()) return nullptr;
    // This pass can still give null if the enrollment disappeared after the first one, so callers
    // test the result either way.
    return firstOfUser();
}

bool DevicesSDkWrapper::deleteEnrollmentForUserId(const std::string& userId) {
    const auto found = enrollment(userId);
    if (!found) {
        VELK_LOG_ERROR(log(), kEnrollmentEventName, "could not retrieve enrollment");
        return false;
    }
    try {
        // Removes the local record only and finishes before returning, so true means the SDK
        // raised no error.
        facade_->removeEnrollmentFromDevice(found);
    } catch (const std::exception&) {
        VELK_LOG_ERROR(log(), kEnrollmentEventName, "could not delete enrollment");
        return false;
    }
    return true;
}

void DevicesSDkWrapper::downloadOrgUVSettingWithUserId(const std::string& userId, PolicyCompletion onCompletion) {
    // The enrollment is looked up on the read queue, so a caller on the main queue does not wait on the storage.
    readQueue_->async([facade = facade_, userId, log = log(), onCompletion = std::move(onCompletion)] {
        // A failed read and an absent enrollment both arrive as null and take the same path, so
        // the completion gets the same internalError for either; the storage's own reason is only
        // in the log.
        const auto found = storedEnrollmentOrNull(*facade, userId, log);
        if (!found) {
            const std::string message = "could not retrieve enrollment";
            VELK_LOG_ERROR(log, kEnrollmentEventName, message);
            // Its callers go on only from this callback, so it is told rather than left waiting.
            onCompletion(nullptr, DeviceAuthenticatorError::internalError(message));
            return;
        }
        // The completion is copied into this second closure because the first one may be gone
        // before the download answers.
        facade->fetchMetadata(found, [onCompletion](velk::sdk::VelkAuthenticator::PolicyResult result) {
            // An error is passed on with no policy, and value() is read only once an error has
            // been ruled out.
            if (const auto* error = result.ifError()) return onCompletion(nullptr, *error);
            // The cast gives null when the result is not of the protocol's type, so a caller
            // should test the policy pointer as well as the error.
            onCompletion(std::dynamic_pointer_cast<velk::sdk::QuarnelAuthenticatorPolicyProtocol>(result.value()),
                         std::nullopt);
        });
    });
}

// Takes the SDK object as an argument and uses no wrapper state, so the facade can call it without
// a wrapper. It runs on the calling thread; the facade is what moves it to a queue.
void DevicesSDkWrapper::enroll(const platform::Url& orgURL, const std::string& accessToken,
                               bool enableUserVerification, velk::sdk::VelkAuthenticator::EnrollmentCompletion completion,
                               const std::shared_ptr<velk::sdk::VelkAuthenticator>& facade) {
    auto parameters = velk::sdk::QuarnelEnrollmentParameters::withAccessToken(orgURL, accessToken, std::nullopt,
                                                                              std::nullopt);
    // The biometric key has to be requested before enroll, which reads these parameters. When it
    // is not asked for, the parameters go out as built, without that request.
    if (enableUserVerification) parameters->enableBiometricKey(velk::sdk::BiometricEnrollmentSettings{});
    facade->enroll(*parameters, std::move(completion));
}

}  // namespace quarnel
