/*
 * Answers a sign-on challenge that arrives in a request's header fields by putting a signed token,
 * or an error text, back on that same request. One private header test serves both the static
 * check and the factory, so the two agree on what counts as a credential challenge. Handling
 * passes the challenge and an adjusted copy of the header fields to the manager. The manager's
 * completion leads into a single answering step, which completes the request first and then
 * reports to the caller. A missing manager takes the same route, so the requester gets an answer
 * then too.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionCredential.h"

#include <utility>

#include "Platform/TextCase.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"
#include "VelkDeviceSDK/Sources/BindingRequestValues.h"

namespace velk::sdk {

namespace {

using binding_request::firstFieldIgnoringCase;
using binding_request::HeaderFields;
using platform::upperCased;

constexpr const char* kChallengeHeader = "challengeRequest";

// The challenge header's value when the request passes the credential test.
std::optional<std::string> credentialChallenge(const HeaderFields& fields) {
    const auto* authenticate = firstFieldIgnoringCase(fields, "WWW-Authenticate");
    // An empty value counts as a missing one, here and for the challenge below.
    if (!authenticate || authenticate->second.empty()) return std::nullopt;
    const auto* challenge = firstFieldIgnoringCase(fields, kChallengeHeader);
    if (!challenge || challenge->second.empty()) return std::nullopt;
    // Upper-casing a copy makes the search independent of case. The quotes are part of the first
    // pattern: VelkDeviceJWT realm="Velk Device" passes, while realm="Velk Device 2" fails because
    // no quote follows DEVICE. Both patterns may stand anywhere in the value, in either order.
    const auto value = upperCased(authenticate->second);
    if (value.find("\"VELK DEVICE\"") == std::string::npos || value.find("VELKDEVICEJWT") == std::string::npos) {
        return std::nullopt;
    }
    // Returned as it was sent; only the authenticate value was upper-cased.
    return challenge->second;
}

// The names only: the values are another application's request, cookies and credentials included.
std::string headerNames(const HeaderFields& fields) {
    std::string names = "[";
    for (const auto& field : fields) {
        // A size of 1 means only the bracket is there, so the first name gets no comma: two fields
        // give "[A, B]" and no fields give "[]".
        if (names.size() > 1) names += ", ";
        names += server_api_support::escapedForLog(field.first);
    }
    return names + "]";
}

}  // namespace

bool VelkBindingEventSSOExtensionCredential::canHandle(const platform::AuthorizationRequest& authorizationRequest) {
    return credentialChallenge(authorizationRequest.httpHeaders()).has_value();
}

std::shared_ptr<VelkBindingEventSSOExtensionCredential> VelkBindingEventSSOExtensionCredential::make(
    std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
    std::shared_ptr<VelkAuthenticator> authenticatorSDK, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    if (!authenticatorSDK || !authenticatorSDK->isInitialized()) {
        VELK_LOG_ERROR(logger, kLogEventName, "Can't handle request. Device SDK is not initialized");
        return nullptr;
    }
    // Must come before the header test and its log line, since both dereference the request.
    if (!authorizationRequest) return nullptr;
    auto challenge = credentialChallenge(authorizationRequest->httpHeaders());
    if (!challenge) {
        VELK_LOG_ERROR(logger, kLogEventName,
                       "Can't extract challenge request - " + headerNames(authorizationRequest->httpHeaders()));
        return nullptr;
    }
    return std::shared_ptr<VelkBindingEventSSOExtensionCredential>(new VelkBindingEventSSOExtensionCredential(
        std::move(authorizationRequest), std::move(*challenge), std::move(authenticatorSDK), std::move(logger)));
}

platform::HttpHeaders VelkBindingEventSSOExtensionCredential::transactionHeaders() const {
    platform::HttpHeaders headers;
    for (const auto& [name, value] : authorizationRequest()->httpHeaders()) {
        if (name != kChallengeHeader) headers.add(name, value);
    }
    const auto& url = authorizationRequest()->url();
    if (url.host()) {
        // Done after the copy loop, so an Origin field that the requester sent is already in place
        // when this one is set. Without a host the copied fields stay as they are.
        const auto& host = *url.host();
        const bool isIPv6 = host.find(':') != std::string::npos;
        headers.set("Origin", url.scheme() + "://" + (isIPv6 ? "[" + host + "]" : host));
    }
    return headers;
}

void VelkBindingEventSSOExtensionCredential::handle(IdentityStepClosure onIdentityStep,
                                                    CompletionClosure onCompletion) {
    VELK_LOG_INFO(logger(), kLogEventName,
                  "challengeRequest: " + server_api_support::escapedForLog(challengeRequest()));
    // The captured self keeps this event alive until the step has run or been dropped.
    // shared_from_this needs an object already owned by a shared_ptr, which make provides.
    auto completionStep = [self = std::static_pointer_cast<VelkBindingEventSSOExtensionCredential>(shared_from_this()),
                           onCompletion = std::move(onCompletion)](
                              std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error,
                              std::shared_ptr<AuthenticatorEnrollment>) { self->answer(token, error, onCompletion); };
    const auto manager = this->manager();
    if (!manager) return completionStep(std::nullopt, notInitialized(), nullptr);
    manager->ssoCredentialChallengeClosure(challengeRequest(), std::nullopt, transactionHeaders(),
                                           std::move(onIdentityStep), std::move(completionStep));
}

void VelkBindingEventSSOExtensionCredential::answer(const std::optional<std::string>& token,
                                                    const std::optional<DeviceAuthenticatorError>& error,
                                                    const CompletionClosure& onCompletion) const {
    // The error is tested first, so it wins even if a token came along with it.
    if (error) {
        const auto& description = error->errorDescription();
        VELK_LOG_ERROR(logger(), kLogEventName,
                       "Failed to process request - " + server_api_support::escapedForLog(description));
        // An empty description is replaced for the requester only; onCompletion still receives the
        // original error.
        authorizationRequest()->completeWithHTTPAuthorizationHeaders(
            {{"authenticatorMessage", description.empty() ? "Unknown Error" : description}});
        onCompletion(error);
    } else if (!token) {
        // Neither token nor error still counts as a failure: the requester and the caller's
        // security error carry the same text.
        authorizationRequest()->completeWithHTTPAuthorizationHeaders({{"authenticatorMessage", kEmptyTokenMessage}});
        VELK_LOG_ERROR(logger(), kLogEventName, std::string("Failed to process request - ") + kEmptyTokenMessage);
        onCompletion(DeviceAuthenticatorError::securityError(SecurityError::jwtError(kEmptyTokenMessage)));
    } else {
        authorizationRequest()->completeWithHTTPAuthorizationHeaders({{"challengeResponse", *token}});
        VELK_LOG_INFO(logger(), kLogEventName, "Credential extension finished");
        onCompletion(std::nullopt);
    }
}

}  // namespace velk::sdk
