/*
 * Passes enrollment operations to the device SDK's authenticator while keeping the caller's queue
 * free. The two queries go straight through on the calling thread; the four operations are packed
 * into closures and handed to one shared queue, so they return before the work is done and report
 * only through their completions. Each closure owns what it needs, including the SDK object, and
 * so does not depend on this facade still existing.
 */
#include "Authenticator/Manager/DeviceSDKFacade.h"

#include <functional>
#include <utility>

#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Platform/Dispatch.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

// An operation may read a device key, which can wait for the user's Touch ID, and reads the device's signals on the
// system bus: never on the caller's (main) queue, nor on the shared worker pool, but on threads of its own.
void offTheCallersQueue(std::function<void()> work) {
    // Being static, the queue is shared by every instance of the facade, not made per object or
    // per call.
    static const auto& queue =
        platform::neverDestroyed(platform::DispatchQueue::createWithOwnThreads("com.velk.quarnel.sdk.enrollment", 2));
    queue->async(std::move(work));
}

}  // namespace

VelkAuthenticatorFacade::VelkAuthenticatorFacade(std::shared_ptr<velk::sdk::VelkAuthenticator> facade)
    : facade_(std::move(facade)) {}

bool VelkAuthenticatorFacade::isInitialized() const { return facade_->isInitialized(); }

std::vector<DeviceSDKFacadeProtocol::Enrollment> VelkAuthenticatorFacade::storedEnrollments() const {
    // Runs on the calling thread, unlike the operations below, so any wait on the SDK's storage is
    // the caller's.
    return facade_->storedEnrollments();
}

void VelkAuthenticatorFacade::enroll(const platform::Url& orgURL, const std::string& accessToken,
                                     bool enableUserVerification, EnrollmentCompletion onCompletion) {
    // The URL and token arrive as references that may be gone when the closure runs, so they are
    // captured by value. The closure is mutable because the completion is moved out of its
    // capture; in a const closure the move would quietly become a copy.
    offTheCallersQueue([facade = facade_, orgURL, accessToken, enableUserVerification,
                        onCompletion = std::move(onCompletion)]() mutable {
        // Enrollment goes through the wrapper's static helper, which builds the SDK's parameters;
        // the other operations call the SDK object directly.
        DevicesSDkWrapper::enroll(orgURL, accessToken, enableUserVerification, std::move(onCompletion), facade);
    });
}

void VelkAuthenticatorFacade::turnOnUserVerification(const Enrollment& enrollment,
                                                     velk::sdk::BiometricEnrollmentSettings biometrics,
                                                     std::optional<std::string> accessToken,
                                                     EnrollmentCompletion onCompletion) {
    // Capturing the enrollment copies its shared pointer, which keeps the object alive until the
    // closure has run, even if the caller drops its own.
    offTheCallersQueue([facade = facade_, enrollment, biometrics, accessToken = std::move(accessToken),
                        onCompletion = std::move(onCompletion)]() mutable {
        facade->turnOnUserVerification(enrollment, biometrics, std::move(accessToken), std::nullopt,
                                       std::move(onCompletion));
    });
}

void VelkAuthenticatorFacade::turnOffUserVerification(const Enrollment& enrollment,
                                                      std::optional<std::string> accessToken,
                                                      EnrollmentCompletion onCompletion) {
    offTheCallersQueue([facade = facade_, enrollment, accessToken = std::move(accessToken),
                        onCompletion = std::move(onCompletion)]() mutable {
        // The token stays optional all the way down, so no token reaches the SDK as none and not
        // as empty text.
        facade->turnOffUserVerification(enrollment, std::move(accessToken), std::nullopt, std::move(onCompletion));
    });
}

void VelkAuthenticatorFacade::removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                               DeleteCompletion onCompletion) {
    offTheCallersQueue([facade = facade_, enrollment, accessToken = std::move(accessToken),
                        onCompletion = std::move(onCompletion)]() mutable {
        // The SDK has separate overloads for the two cases, so the optional is resolved here. The
        // return ends the closure after the first call; without it a second removal would follow,
        // with a completion already moved from.
        if (accessToken) return facade->removeEnrollment(enrollment, *accessToken, std::move(onCompletion));
        facade->removeEnrollment(enrollment, std::move(onCompletion));
    });
}

}  // namespace quarnel
