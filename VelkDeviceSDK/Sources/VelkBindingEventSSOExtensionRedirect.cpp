/*
 * Answers a sign-on challenge found in the request URL's query and hands the org's HTTP response
 * back to the requester. The static check and the factory read the same two query values and both
 * insist that neither is empty. Handling forwards these values with the requester's header fields
 * to the manager, whose completion ends in one answering step. That step either declines the
 * request or completes it with the response, and only then tells the caller.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionRedirect.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"
#include "VelkDeviceSDK/Sources/BindingRequestValues.h"

namespace velk::sdk {

namespace {

bool presentAndNotEmpty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Characters, not bytes: the length the log shows in place of the handle.
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for
        // them and they are skipped. For "é", the bytes C3 A9, C3 gives 0xC0 and is counted, A9
        // gives 0x80 and is not: the length is 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

bool VelkBindingEventSSOExtensionRedirect::canHandle(const platform::AuthorizationRequest& authorizationRequest) {
    const auto parameters = binding_request::ChallengeURLParameters::of(authorizationRequest.url());
    return presentAndNotEmpty(parameters.challengeRequest) && presentAndNotEmpty(parameters.stateHandle);
}

std::shared_ptr<VelkBindingEventSSOExtensionRedirect> VelkBindingEventSSOExtensionRedirect::make(
    std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
    std::shared_ptr<VelkAuthenticator> authenticatorSDK, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    // These refusals return null without a log entry, and so does the one for missing query
    // values.
    if (!authenticatorSDK || !authenticatorSDK->isInitialized() || !authorizationRequest) return nullptr;
    auto parameters = binding_request::ChallengeURLParameters::of(authorizationRequest->url());
    if (!presentAndNotEmpty(parameters.challengeRequest) || !presentAndNotEmpty(parameters.stateHandle)) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it; hence the plain new.
    return std::shared_ptr<VelkBindingEventSSOExtensionRedirect>(new VelkBindingEventSSOExtensionRedirect(
        std::move(authorizationRequest), std::move(*parameters.challengeRequest), std::move(*parameters.stateHandle),
        std::move(authenticatorSDK), std::move(logger)));
}

VelkBindingEventSSOExtensionRedirect::VelkBindingEventSSOExtensionRedirect(
    std::shared_ptr<platform::AuthorizationRequest> authorizationRequest, std::string challengeRequest,
    std::string stateHandle, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkBindingEventSSOExtension(std::move(authorizationRequest), std::move(challengeRequest),
                                   std::move(authenticatorSDK), std::move(logger)),
      stateHandle_(std::move(stateHandle)) {}

void VelkBindingEventSSOExtensionRedirect::handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) {
    VELK_LOG_INFO(logger(), kStartEventName,
                  "challengeRequest " + server_api_support::escapedForLog(challengeRequest()) +
                      ", state: <REDACTED> (len: " + std::to_string(characterCount(stateHandle_)) + ")");
    // Holding self keeps the event, and with it the request and state handle, alive for as long as
    // the manager keeps the step.
    auto completionStep = [self = std::static_pointer_cast<VelkBindingEventSSOExtensionRedirect>(shared_from_this()),
                           onCompletion = std::move(onCompletion)](std::shared_ptr<const HTTPURLResult> result,
                                                                   std::optional<DeviceAuthenticatorError> error) {
        self->answer(result, error, onCompletion);
    };
    const auto manager = this->manager();
    // Goes through the step rather than straight to onCompletion, so that answer handles it like
    // other outcomes of the run.
    if (!manager) return completionStep(nullptr, notInitialized());
    // The requester's own header fields go with the answer, as it sent them.
    platform::HttpHeaders headers;
    // Copied into a separate object because the manager call takes it by move. Nothing is filtered
    // out and no Origin is derived here, unlike in the credential event.
    for (const auto& [name, value] : authorizationRequest()->httpHeaders()) headers.add(name, value);
    manager->redirectChallengeClosure(challengeRequest(), stateHandle_, std::move(headers), std::nullopt,
                                      std::move(onIdentityStep), std::move(completionStep));
}

void VelkBindingEventSSOExtensionRedirect::answer(const std::shared_ptr<const HTTPURLResult>& result,
                                                  const std::optional<DeviceAuthenticatorError>& error,
                                                  const CompletionClosure& onCompletion) const {
    // This is the only check before result and result->response are dereferenced below, so
    // postingFailure has to report a failure whenever either is null.
    if (const auto failure = postingFailure(result, error)) {
        authorizationRequest()->doNotHandle();
        onCompletion(failure);
        return;
    }
    const auto& response = *result->response;
    // The requester sees the org's URL, status code, header fields and body as they were received.
    authorizationRequest()->completeWithHTTPResponse({response.url, response.statusCode, response.headerFields},
                                                     result->data);
    VELK_LOG_INFO(logger(), kFinishedEventName, std::nullopt);
    onCompletion(std::nullopt);
}

}  // namespace velk::sdk
