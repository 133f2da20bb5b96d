#pragma once

#include <functional>
#include <memory>

#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"

namespace velk::oidc {

// The system browser as an external user agent: opens the request's URL with the desktop's default handler
// (platform::Workspace, which starts it off the main queue) and refuses a second flow while one is shown. Lives
// on the main queue.
//
// Only https URLs, and http URLs of loopback hosts, are opened: the endpoints come from the org's discovery
// document, and any other scheme would start whatever program handles it.
class VLKExternalUserAgentMac : public VLKExternalUserAgent,
                                public std::enable_shared_from_this<VLKExternalUserAgentMac> {
public:
    VLKExternalUserAgentMac() = default;

    // False at once while a flow is in progress. A URL that is missing or not allowed ends the session with -10
    // "Unable to open the browser." and answers false. Otherwise true once the browser is being started; when it
    // cannot be, the session ends with the same error later on the main queue, unless it has ended meanwhile.
    [[nodiscard]] bool presentExternalUserAgentRequest(
        const VLKExternalUserAgentRequest& request, const std::shared_ptr<VLKExternalUserAgentSession>& session) override;
    // The browser window is not touched; the completion runs at once.
    void dismissExternalUserAgentAnimated(bool animated, std::function<void()> completion) override;

    void cleanUp();

private:
    void failToOpen(VLKExternalUserAgentSession& session);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    bool externalUserAgentFlowInProgress_ = false;
    std::weak_ptr<VLKExternalUserAgentSession> session_;
};

}  // namespace velk::oidc
