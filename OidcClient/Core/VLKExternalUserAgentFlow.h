#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Core/VLKLog.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/OnceCallback.h"
#include "Platform/Result.h"
#include "Platform/ThreadChecks.h"

namespace velk::oidc {

namespace flow_detail {
// The state check of both flows: the same state, or none on both sides. The mismatch error keeps every redirect
// parameter in its user information.
std::optional<platform::Error> stateMismatch(const std::optional<std::string>& expected,
                                             const std::optional<std::string>& received,
                                             const VLKURLQueryComponent& query, const std::string& responseDescription);
}  // namespace flow_detail

// What the authorization session and the end-session flow share: presenting the request through an agent,
// waiting for the redirect, and finishing exactly once (redirect, cancel, failure or refusal). Lives on the
// main queue; every callback runs synchronously on it.
template <class Request, class Response>
class VLKExternalUserAgentFlow : public VLKExternalUserAgentSession,
                                 public std::enable_shared_from_this<VLKExternalUserAgentFlow<Request, Response>> {
public:
    using Callback = platform::OnceCallback<void(platform::Result<Response>)>;

    const Request& request() const { return request_; }

    // Keeps the agent and the callback and asks the agent to show the request. An agent that refuses (it is
    // busy) ends the flow with -9; one that could not open the browser has already ended it (-10).
    void presentAuthorizationWithExternalUserAgent(std::shared_ptr<VLKExternalUserAgent> externalUserAgent,
                                                   Callback callback) {
        onMain_.check();
        externalUserAgent_ = std::move(externalUserAgent);
        pendingCallback_ = std::move(callback);
        if (!externalUserAgent_->presentExternalUserAgentRequest(request_, this->shared_from_this())) {
            didFinishWithResponse(platform::Result<Response>::failure(VLKErrorUtilities::errorWithCode(
                VLKErrorCode::safariOpenError, nullptr, "Unable to open Safari.")));
        }
    }

    void cancel() override { cancelWithCompletion({}); }

    void cancelWithCompletion(std::function<void()> completion) override {
        onMain_.check();
        if (!externalUserAgent_) return;
        externalUserAgent_->dismissExternalUserAgentAnimated(
            true, [self = this->shared_from_this(), completion = std::move(completion)] {
                self->didFinishWithResponse(platform::Result<Response>::failure(self->cancellationError()));
                if (completion) completion();
            });
    }

    [[nodiscard]] virtual bool shouldHandleURL(const platform::Url& URL) const = 0;

    bool resumeExternalUserAgentFlowWithURL(const platform::Url& URL) override {
        onMain_.check();
        if (!shouldHandleURL(URL)) return false;
        if (!pendingCallback_) {
            // Any local program can hand the application a URL, also after the flow has ended: a second redirect
            // is refused, never fatal. (Kept beside the one-shot: the redirect races the user's cancel.)
            log::write(platform::SystemLog::Priority::error, "VLKExternalUserAgentSession",
                       "An OAuth redirect was sent to a VLKExternalUserAgentSession after it already completed.");
            return false;
        }
        const VLKURLQueryComponent query(URL);
        auto result = resultForRedirect(query);
        auto finish = [self = this->shared_from_this(), result = std::move(result)]() mutable {
            self->didFinishWithResponse(std::move(result));
        };
        if (externalUserAgent_) {
            externalUserAgent_->dismissExternalUserAgentAnimated(true, finish);
        } else {
            finish();
        }
        return true;
    }

    void failExternalUserAgentFlowWithError(const platform::Error& error) override {
        didFinishWithResponse(platform::Result<Response>::failure(error));
    }

    // Ends the flow: the callback, if still pending, runs once with the result; the agent is let go.
    void didFinishWithResponse(platform::Result<Response> result) {
        onMain_.check();
        Callback callback = std::move(pendingCallback_);
        externalUserAgent_.reset();
        if (callback) std::move(callback)(std::move(result));
    }

protected:
    explicit VLKExternalUserAgentFlow(Request request) : request_(std::move(request)) {}

    // The outcome of a redirect that this flow was waiting for.
    [[nodiscard]] virtual platform::Result<Response> resultForRedirect(const VLKURLQueryComponent& query) const = 0;
    [[nodiscard]] virtual platform::Error cancellationError() const = 0;

    // The redirect's parameters as the responses read them: each name with its text, or the list of its texts
    // when it occurs more than once.
    static Json parametersOf(const VLKURLQueryComponent& query) {
        return platform::json::fromValue(platform::Value(query.dictionaryValue()));
    }

private:
    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const Request request_;
    std::shared_ptr<VLKExternalUserAgent> externalUserAgent_;
    Callback pendingCallback_;
};

}  // namespace velk::oidc
