#include "OidcClient/Core/VLKExternalUserAgentMac.h"

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKLog.h"
#include "Platform/Workspace.h"

namespace velk::oidc {

namespace {

// The URL itself is not logged: it carries the state, the nonce and the PKCE challenge.
bool openInBrowser(const std::optional<platform::Url>& url) {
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
    return platform::Workspace::openURL(*url);
}

}  // namespace

bool VLKExternalUserAgentMac::presentExternalUserAgentRequest(
    const VLKExternalUserAgentRequest& request, const std::shared_ptr<VLKExternalUserAgentSession>& session) {
    onMain_.check();
    if (externalUserAgentFlowInProgress_) return false;
    externalUserAgentFlowInProgress_ = true;
    session_ = session;
    if (!openInBrowser(request.externalUserAgentRequestURL())) {
        cleanUp();
        session->failExternalUserAgentFlowWithError(
            VLKErrorUtilities::errorWithCode(VLKErrorCode::browserOpenError, nullptr, "Unable to open the browser."));
        return false;
    }
    return true;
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
