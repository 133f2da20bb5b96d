/*
 * Turns a web link that carries a challenge into a run of the manager's universal link flow. The
 * static check and the factory read the link through one helper, so they accept the same links.
 * The factory copies the challenge and the optional login hint out of the link, and handling needs
 * nothing more from the activity. The outcome reaches the caller through a completion step built
 * by the base class.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEventUniversalLink.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"
#include "VelkDeviceSDK/Sources/BindingRequestValues.h"

namespace velk::sdk {

namespace {

// The link's challenge values; none without a web page URL.
binding_request::ChallengeURLParameters linkParameters(const platform::UserActivity& userActivity) {
    // Empty parameters hold no challenge, so both callers reject an activity without a URL by
    // their ordinary challenge test.
    if (!userActivity.webpageURL()) return {};
    return binding_request::ChallengeURLParameters::of(*userActivity.webpageURL());
}

}  // namespace

bool VelkBindingEventUniversalLink::canHandle(const platform::UserActivity& userActivity) {
    const auto parameters = linkParameters(userActivity);
    return parameters.challengeRequest && !parameters.challengeRequest->empty();
}

std::shared_ptr<VelkBindingEventUniversalLink> VelkBindingEventUniversalLink::make(
    std::shared_ptr<const platform::UserActivity> userActivity, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    if (!authenticatorSDK || !authenticatorSDK->isInitialized() || !userActivity) return nullptr;
    auto parameters = linkParameters(*userActivity);
    // Only the challenge is required; a missing login hint is kept as nullopt and passed on that
    // way.
    if (!parameters.challengeRequest || parameters.challengeRequest->empty()) return nullptr;
    // Plain new, because std::make_shared cannot call the private constructor.
    return std::shared_ptr<VelkBindingEventUniversalLink>(
        new VelkBindingEventUniversalLink(std::move(*parameters.challengeRequest), std::move(parameters.loginHint),
                                          std::move(userActivity), std::move(authenticatorSDK), std::move(logger)));
}

VelkBindingEventUniversalLink::VelkBindingEventUniversalLink(std::string challengeRequest,
                                                             std::optional<std::string> loginHint,
                                                             std::shared_ptr<const platform::UserActivity> userActivity,
                                                             std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkBindingEvent(std::move(authenticatorSDK), std::move(logger)),
      challengeRequest_(std::move(challengeRequest)),
      loginHint_(std::move(loginHint)),
      userActivity_(std::move(userActivity)) {}

void VelkBindingEventUniversalLink::handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) {
    VELK_LOG_INFO(
        logger(), kLogEventName,
        "Starting to handle universal link, challengeRequest: " + server_api_support::escapedForLog(challengeRequest_));
    // onCompletion is moved into this step, so from here on each outcome has to be reported
    // through completionStep.
    auto completionStep =
        reportingCompletionStep(kLogEventName, "Universal link handling finished", std::move(onCompletion));
    const auto manager = this->manager();
    // The early return also keeps the null manager from being dereferenced below.
    if (!manager) return completionStep(nullptr, notInitialized());
    manager->universalLinkChallengeClosure(challengeRequest_, std::nullopt, std::nullopt, loginHint_,
                                           std::move(onIdentityStep), std::move(completionStep));
}

}  // namespace velk::sdk
