#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UserActivity.h"
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"

namespace velk::sdk {

// A challenge that came as a link to a web page of the org, whose query carries "challengeRequest" and, when the
// org suggests an account, "login_hint" (a "stateHandle" there is ignored). The application ends the flow itself
// once onCompletion has reported; the event answers nobody.
class VelkBindingEventUniversalLink : public VelkBindingEvent {
public:
    static constexpr const char* kLogEventName = "UniversalLinkBinding";

    // A web page URL whose query has a non-empty challenge request.
    static bool canHandle(const platform::UserActivity& userActivity);
    // Null when the facade is not set up or the activity brings no challenge.
    static std::shared_ptr<VelkBindingEventUniversalLink> make(
        std::shared_ptr<const platform::UserActivity> userActivity, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
        std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // Posts the answer with the link's login hint; success is the org's HTTP answer.
    void handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) override;

    const std::string& challengeRequest() const { return challengeRequest_; }
    const std::optional<std::string>& loginHint() const { return loginHint_; }
    const std::shared_ptr<const platform::UserActivity>& userActivity() const { return userActivity_; }

private:
    VelkBindingEventUniversalLink(std::string challengeRequest, std::optional<std::string> loginHint,
                                  std::shared_ptr<const platform::UserActivity> userActivity,
                                  std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                  std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    const std::string challengeRequest_;
    const std::optional<std::string> loginHint_;
    const std::shared_ptr<const platform::UserActivity> userActivity_;
};

}  // namespace velk::sdk
