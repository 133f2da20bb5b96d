#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/Url.h"

// What an external user agent (the system browser) and the flows it presents know of each other: the flow's
// request only as a URL to open, the flow only as something to resume, fail or cancel.
namespace velk::oidc {

// A request that a browser opens: authorization or end session.
class VLKExternalUserAgentRequest {
public:
    virtual ~VLKExternalUserAgentRequest() = default;

    // No URL when the configuration lacks the endpoint the request goes to.
    [[nodiscard]] virtual std::optional<platform::Url> externalUserAgentRequestURL() const = 0;
    // The scheme of the URL the browser comes back to; none without one.
    [[nodiscard]] virtual std::optional<std::string> redirectScheme() const = 0;
};

// A flow waiting for the browser to come back.
class VLKExternalUserAgentSession {
public:
    virtual ~VLKExternalUserAgentSession() = default;

    virtual void cancel() = 0;
    // The completion runs after the flow has reported its cancellation; not at all when nothing was pending.
    virtual void cancelWithCompletion(std::function<void()> completion) = 0;
    // True when the URL was this flow's redirect and has been processed.
    [[nodiscard]] virtual bool resumeExternalUserAgentFlowWithURL(const platform::Url& URL) = 0;
    virtual void failExternalUserAgentFlowWithError(const platform::Error& error) = 0;
};

// Shows a request to the user and takes it away again.
class VLKExternalUserAgent {
public:
    virtual ~VLKExternalUserAgent() = default;

    // True when the request was shown. On false the session has been told why, or the agent was busy.
    [[nodiscard]] virtual bool presentExternalUserAgentRequest(
        const VLKExternalUserAgentRequest& request, const std::shared_ptr<VLKExternalUserAgentSession>& session) = 0;
    // Ends the presentation; the completion runs at once, on the calling thread.
    virtual void dismissExternalUserAgentAnimated(bool animated, std::function<void()> completion) = 0;
};

}  // namespace velk::oidc
