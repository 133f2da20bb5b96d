/*
 * Holds what the events share: the way to the facade's manager, and the path from a posted answer
 * to the caller's completion. The step made by reportingCompletionStep, once called, enters
 * finishPostedAnswer, which lets postingFailure settle the outcome, logs it and then reports it.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"

#include <utility>

#include "Platform/RoadProbe.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

// Completes on the caller's thread before returning; the identity closure is never called.
void VelkBindingEvent::handle(IdentityStepClosure, CompletionClosure onCompletion) {
    onCompletion(DeviceAuthenticatorError::internalError(kNotImplementedMessage));
}

// Read from the facade on each call, not kept, so a manager replaced by a later set-up is picked
// up.
std::shared_ptr<QuarnelAuthenticatorsManager> VelkBindingEvent::manager() const {
    return authenticatorSDK_->authenticatorsManager();
}

DeviceAuthenticatorError VelkBindingEvent::notInitialized() {
    return DeviceAuthenticatorError::internalError(VelkAuthenticator::kNotInitializedMessage);
}

std::optional<DeviceAuthenticatorError> VelkBindingEvent::postingFailure(
    const std::shared_ptr<const HTTPURLResult>& result, const std::optional<DeviceAuthenticatorError>& error) {
    // The run's error goes first, so its reason is kept even when a response came with it.
    if (error) return error;
    // A result without a response inside counts as empty too. The HTTP status is not looked at
    // here.
    if (!result || !result->response) return DeviceAuthenticatorError::internalError(kEmptyResponseMessage);
    return std::nullopt;
}

QuarnelAuthenticatorsManager::PostingCompletion VelkBindingEvent::reportingCompletionStep(
    std::string logEventName, std::string finishedMessage, CompletionClosure onCompletion) {
    // shared_from_this() needs the event to be owned by a shared_ptr already, and throws
    // std::bad_weak_ptr otherwise, so this must not be called from a constructor.
    return [self = shared_from_this(), logEventName = std::move(logEventName),
            finishedMessage = std::move(finishedMessage), onCompletion = std::move(onCompletion)](
               std::shared_ptr<const HTTPURLResult> result, std::optional<DeviceAuthenticatorError> error) {
        self->finishPostedAnswer(logEventName, finishedMessage, result, error, onCompletion);
    };
}

void VelkBindingEvent::finishPostedAnswer(const std::string& logEventName, const std::string& finishedMessage,
                                          const std::shared_ptr<const HTTPURLResult>& result,
                                          const std::optional<DeviceAuthenticatorError>& error,
                                          const CompletionClosure& onCompletion) const {
    platform::road_probe::mark("sdk: org answered");
    const auto failure = postingFailure(result, error);
    if (failure) {
        VELK_LOG_ERROR(logger_, logEventName, server_api_support::escapedForLog(failure->errorDescription()));
    } else {
        VELK_LOG_INFO(logger_, logEventName, finishedMessage);
    }
    // Passes on the same value that was logged; nullopt tells the caller of success.
    onCompletion(failure);
}

}  // namespace velk::sdk
