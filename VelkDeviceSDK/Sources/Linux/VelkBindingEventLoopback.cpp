/*
 * Turns an HTTP request received on the loopback server into a binding event and passes its
 * challenge to the authenticator's manager. The request's body is decoded while
 * LoopbackRequestHeaders is built, and the outcome is kept beside the raw text. make() then
 * creates an event only for an initialised authenticator and a request that canHandle() accepts,
 * so handle() can rely on decoded parameters.
 */
#include "VelkDeviceSDK/Sources/Linux/VelkBindingEventLoopback.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

namespace json = platform::json;

// A page's body is small; deeper nesting is no challenge and is not parsed.
constexpr std::size_t kMaximumBodyNesting = 64;

// Text of white space only becomes empty. For " ab " the first and last kept positions are 1 and
// 2, so the length is 2 - 1 + 1 = 2.
std::string trimmed(const std::string& text) {
    constexpr const char* kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::optional<LoopbackParameters> LoopbackParameters::decode(const std::string& body) {
    // Comes before the parse, so that a deeply nested body is turned away without being parsed.
    if (!json::nestingWithin(body, kMaximumBodyNesting)) return std::nullopt;
    const auto document = json::tryParse(body);
    if (!document || !document->is_object()) return std::nullopt;
    try {
        // The challenge request is required: without it the read throws, and the whole body counts
        // as undecodable. The login hint may be missing.
        return LoopbackParameters{json::requireString(*document, "challengeRequest"),
                                  json::optionalString(*document, "loginHint")};
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

std::string LoopbackParameters::encode() const {
    json::OrderedJson body{{"challengeRequest", challengeRequest}};
    if (loginHint) body["loginHint"] = *loginHint;
    return json::write(body);
}

// The body is copied into the second argument, not moved, because arguments have no fixed order of
// evaluation and decode() might otherwise read an emptied string.
LoopbackRequestHeaders::LoopbackRequestHeaders(const binding_request::HeaderFields& requestHeaders,
                                               std::string requestBody)
    : LoopbackRequestHeaders(requestHeaders, requestBody, LoopbackParameters::decode(requestBody)) {}

LoopbackRequestHeaders::LoopbackRequestHeaders(const binding_request::HeaderFields& requestHeaders,
                                               std::string requestBody, std::optional<LoopbackParameters> decoded)
    : postData(std::move(requestBody)), parameters(std::move(decoded)) {
    // Only these two fields are kept, stored under this spelling whatever the requester's letter
    // case.
    for (const char* name : {"Origin", "Content-Type"}) {
        if (const auto* field = binding_request::firstFieldIgnoringCase(requestHeaders, name)) {
            httpHeaders.set(name, trimmed(field->second));
        }
    }
    // A missing content type gets a default, but a missing origin does not, which lets canHandle()
    // refuse the request.
    if (!httpHeaders.contains("Content-Type")) httpHeaders.set("Content-Type", "application/json");
}

bool VelkBindingEventLoopback::canHandle(const LoopbackRequestHeaders& request) {
    return !request.postData.empty() && request.parameters && request.httpHeaders.contains("Origin");
}

std::shared_ptr<VelkBindingEventLoopback> VelkBindingEventLoopback::make(
    LoopbackRequestHeaders requestHeaders, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    if (!authenticatorSDK || !authenticatorSDK->isInitialized()) return nullptr;
    if (!canHandle(requestHeaders)) return nullptr;
    // canHandle() has just shown that the parameters are present. They are copied out first
    // because requestHeaders is moved in the same call.
    auto parameters = *requestHeaders.parameters;
    return std::shared_ptr<VelkBindingEventLoopback>(new VelkBindingEventLoopback(
        std::move(parameters), std::move(requestHeaders), std::move(authenticatorSDK), std::move(logger)));
}

VelkBindingEventLoopback::VelkBindingEventLoopback(LoopbackParameters parameters, LoopbackRequestHeaders requestHeaders,
                                                   std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkBindingEvent(std::move(authenticatorSDK), std::move(logger)),
      parameters_(std::move(parameters)),
      requestHeaders_(std::move(requestHeaders)) {}

void VelkBindingEventLoopback::handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) {
    VELK_LOG_INFO(logger(), kLogEventName,
                  "Starting to handle loopback server binding, challengeRequest: " +
                      server_api_support::escapedForLog(parameters_.challengeRequest));
    // Built before the manager is checked, so that the not-initialised error takes the same
    // reporting path as any other outcome.
    auto completionStep =
        reportingCompletionStep(kLogEventName, "Loopback server handling finished", std::move(onCompletion));
    const auto manager = this->manager();
    if (!manager) return completionStep(nullptr, notInitialized());
    manager->loopbackChallengeClosure(parameters_.challengeRequest, std::nullopt, requestHeaders_.httpHeaders,
                                      parameters_.loginHint, std::move(onIdentityStep), std::move(completionStep));
}

}  // namespace velk::sdk
