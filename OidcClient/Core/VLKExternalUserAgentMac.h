#pragma once

#include <functional>
#include <memory>

#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"

namespace velk::oidc {

// The system browser as an external user agent: opens the request's URL with the desktop's default handler
// (platform::Workspace) and refuses a second flow while one is shown. Lives on the main queue.
//
// Only https URLs, and http URLs of loopback hosts, are opened: the endpoints come from the org's discovery
// document, and any other scheme would start whatever program handles it.
class VLKExternalUserAgentMac : public VLKExternalUserAgent {
public:
    VLKExternalUserAgentMac() = default;

    // False at once while a flow is in progress. A URL that is missing, not allowed or cannot be opened ends the
    // session with -10 "Unable to open the browser." and answers false.
    [[nodiscard]] bool presentExternalUserAgentRequest(
        const VLKExternalUserAgentRequest& request, const std::shared_ptr<VLKExternalUserAgentSession>& session) override;
    // The browser window is not touched; the completion runs at once.
    void dismissExternalUserAgentAnimated(bool animated, std::function<void()> completion) override;

    void cleanUp();

private:
    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    bool externalUserAgentFlowInProgress_ = false;
    std::weak_ptr<VLKExternalUserAgentSession> session_;
};

}  // namespace velk::oidc
