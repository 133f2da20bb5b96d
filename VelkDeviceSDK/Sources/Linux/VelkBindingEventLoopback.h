#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/HttpTypes.h"
#include "VelkDeviceSDK/Sources/BindingRequestValues.h"
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"

namespace velk::sdk {

// The JSON body a browser page posts to the loopback server:
// {"challengeRequest": "<compact token>", "loginHint": "<user name>"}; other members are ignored.
struct LoopbackParameters {
    std::string challengeRequest;
    // The user name the page suggests for the account choice.
    std::optional<std::string> loginHint;

    // Absent for a body that is not such an object: not UTF-8 JSON, a missing or non-text "challengeRequest", or a
    // "loginHint" that is neither text nor null.
    static std::optional<LoopbackParameters> decode(const std::string& body);
    // "challengeRequest", then "loginHint" when present.
    std::string encode() const;

    bool operator==(const LoopbackParameters&) const = default;
};

// What the application hands on from one loopback HTTP request: of its headers only "Origin" and "Content-Type"
// (found in any letter case, trimmed, under these exact names; "Content-Type" is "application/json" when the
// request had none), and the body as it came, decoded here once for everything that reads it afterwards.
struct LoopbackRequestHeaders {
    LoopbackRequestHeaders(const binding_request::HeaderFields& requestHeaders, std::string requestBody);
    // From a body its caller has already decoded (decoded is LoopbackParameters::decode(requestBody)).
    LoopbackRequestHeaders(const binding_request::HeaderFields& requestHeaders, std::string requestBody,
                           std::optional<LoopbackParameters> decoded);

    platform::HttpHeaders httpHeaders;
    std::string postData;
    std::optional<LoopbackParameters> parameters;  // postData decoded; absent when it is no such object
};

// A challenge a browser page posted to the loopback server. The application writes the page's HTTP answer itself
// once onCompletion has reported; the event answers nobody.
class VelkBindingEventLoopback : public VelkBindingEvent {
public:
    static constexpr const char* kLogEventName = "LoopbackBinding";

    // A body that decodes as LoopbackParameters, and an "Origin" header (an empty one counts).
    static bool canHandle(const LoopbackRequestHeaders& request);
    // Null when the facade is not set up or the request is not a loopback challenge.
    static std::shared_ptr<VelkBindingEventLoopback> make(LoopbackRequestHeaders requestHeaders,
                                                          std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                                          std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // Posts the answer with the page's two headers and login hint; success is the org's HTTP answer.
    void handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) override;

private:
    VelkBindingEventLoopback(LoopbackParameters parameters, LoopbackRequestHeaders requestHeaders,
                             std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    const LoopbackParameters parameters_;
    const LoopbackRequestHeaders requestHeaders_;
};

}  // namespace velk::sdk
