#include "OidcClient/Core/VLKExternalUserAgentMac.h"

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKLog.h"
#include "Platform/Workspace.h"

namespace velk::oidc {

namespace {

// The URL itself is not logged: it carries the state, the nonce and the PKCE challenge.
bool mayOpen(const std::optional<platform::Url>& url) {
    if (!url) {
        log::write(platform::SystemLog::Priority::error, "VLKExternalUserAgentMac",
                   "The request has no URL: the configuration lacks its endpoint.");
        return false;
    }
    if (!platform::isHttpsOrLoopbackHttp(*url)) {
        log::write(platform::SystemLog::Priority::error, "VLKExternalUserAgentMac",
                   "Refused to open a URL that is neither https nor http to a loopback host.");
        return false;
    }
    return true;
}

}  // namespace

bool VLKExternalUserAgentMac::presentExternalUserAgentRequest(
    const VLKExternalUserAgentRequest& request, const std::shared_ptr<VLKExternalUserAgentSession>& session) {
    onMain_.check();
    if (externalUserAgentFlowInProgress_) return false;
    externalUserAgentFlowInProgress_ = true;
    session_ = session;
    const auto url = request.externalUserAgentRequestURL();
    if (!mayOpen(url)) {
        failToOpen(*session);
        return false;
    }
    // The browser starts off the main queue; when it could not be started, the flow ends then, unless it has
    // already ended (cancelled meanwhile) or another one has taken its place.
    platform::Workspace::open(*url, [agent = weak_from_this(), expected = session_](bool opened) {
        const auto self = agent.lock();
        const auto presented = expected.lock();
        if (opened || !self || !presented || !self->externalUserAgentFlowInProgress_ ||
            self->session_.lock() != presented) {
            return;
        }
        self->failToOpen(*presented);
    });
    return true;
}

void VLKExternalUserAgentMac::failToOpen(VLKExternalUserAgentSession& session) {
    cleanUp();
    session.failExternalUserAgentFlowWithError(
        VLKErrorUtilities::errorWithCode(VLKErrorCode::browserOpenError, nullptr, "Unable to open the browser."));
}

void VLKExternalUserAgentMac::dismissExternalUserAgentAnimated(bool /*animated*/, std::function<void()> completion) {
    onMain_.check();
    if (externalUserAgentFlowInProgress_) cleanUp();
    if (completion) completion();
}

void VLKExternalUserAgentMac::cleanUp() {
    session_.reset();
    externalUserAgentFlowInProgress_ = false;
}

}  // namespace velk::oidc
