/*
 * Adapts the browser flow to macOS, where the redirect can return in two ways: to a loopback
 * listener, when a redirect server configuration is given, or as a URL event delivered to the
 * application. The redirect address is settled in prepareRedirectURL before the base class builds
 * its request, and both redirect getters return that one value. The session setter passes the
 * pending flow to the listener as well, so either way back can resume it.
 */
#include "OidcClient/Client/VelkOidcBrowserTaskMAC.h"

#include <utility>

#include "OidcClient/Core/VLKExternalUserAgentMac.h"
#include "Platform/UrlEventDispatcher.h"

namespace velk::oidc {

std::shared_ptr<VelkOidcBrowserTaskMAC> VelkOidcBrowserTaskMAC::create(
    std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI,
    std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration) {
    std::shared_ptr<VelkOidcBrowserTaskMAC> task(
        new VelkOidcBrowserTaskMAC(std::move(config), std::move(velkAPI), std::move(redirectServerConfiguration)));
    // The handler holds the task weakly: a strong reference would keep it alive as long as the
    // handler is installed, and the destructor that removes the handler would not run. It is
    // installed here and not in the constructor because a weak_ptr needs the owning shared_ptr.
    platform::UrlEventDispatcher::install([weakTask = std::weak_ptr(task)](const std::string& text) {
        if (const auto alive = weakTask.lock()) alive->handleEvent(text);
    });
    return task;
}

VelkOidcBrowserTaskMAC::VelkOidcBrowserTaskMAC(
    std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI,
    std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration)
    : VelkOidcBrowserTask(std::move(config), std::move(velkAPI)) {
    // Without a configuration no listener exists, and a null redirectServer_ is what the other
    // methods test to choose the URL event route. A missing port is passed on as 0.
    if (redirectServerConfiguration) {
        redirectServer_ = std::make_shared<VelkRedirectServer>(redirectServerConfiguration->successRedirectURL,
                                                               redirectServerConfiguration->port.value_or(0));
        domainName_ = redirectServerConfiguration->domainName;
    }
    redirectServerConfiguration_ = std::move(redirectServerConfiguration);
}

VelkOidcBrowserTaskMAC::~VelkOidcBrowserTaskMAC() {
    if (redirectServer_) redirectServer_->stop();
    // Whatever handler is installed now goes, even one a later task or the application installed.
    platform::UrlEventDispatcher::remove();
}

// The base class gets a copy because the session is still needed for the listener. Null goes the
// same way, so a finished flow is dropped in both places.
void VelkOidcBrowserTaskMAC::setUserAgentSession(std::shared_ptr<VLKExternalUserAgentSession> session) {
    VelkOidcBrowserTask::setUserAgentSession(session);
    if (redirectServer_) redirectServer_->redirectHandler()->setCurrentAuthorizationFlow(std::move(session));
}

// Has to succeed before a request is built, for sign-out too: signOut in the base class does not
// call it, and while redirectURL_ is empty that method ends in missingConfigurationValues. With a
// listener the fallback is ignored, and a failed start leaves redirectURL_ as it was.
std::optional<VelkOidcError> VelkOidcBrowserTaskMAC::prepareRedirectURL(const std::optional<platform::Url>& fallback) {
    onMain_.check();
    if (!redirectServer_) {
        redirectURL_ = fallback;
        return std::nullopt;
    }
    auto started = redirectServer_->start(domainName_);
    if (!started) return VelkOidcError::redirectServerError("Redirect server error: " + started.error().description());
    redirectURL_ = std::move(started).value();
    return std::nullopt;
}

void VelkOidcBrowserTaskMAC::signIn(std::shared_ptr<VelkNetworkRequestCustomizationDelegate> /*delegate*/,
                                    std::shared_ptr<const VLKTokenValidator> /*validator*/, SignInCallback callback) {
    onMain_.check();
    // The listener starts before the download, so a start failure is reported at once, inside this
    // call, and no browser is opened.
    if (auto error = prepareRedirectURL(config()->redirectUri())) {
        return callback(SignInResult::failure(std::move(*error)));
    }
    VelkOidcBrowserTask::signIn(nullptr, config()->tokenValidator(), std::move(callback));
}

std::optional<platform::Url> VelkOidcBrowserTaskMAC::signInRedirectURL() const {
    return redirectURL_;
}

std::optional<platform::Url> VelkOidcBrowserTaskMAC::signOutRedirectURL() const {
    return redirectURL_;
}

std::shared_ptr<VLKExternalUserAgent> VelkOidcBrowserTaskMAC::externalUserAgent() const {
    return std::make_shared<VLKExternalUserAgentMac>();
}

void VelkOidcBrowserTaskMAC::handleEvent(const std::string& text) {
    onMain_.check();
    const auto url = platform::Url::parse(text);
    if (!url) return;
    // An event that arrives before the flow is presented or after it has ended finds no session
    // and is ignored, as is text that does not parse as a URL.
    if (const auto session = userAgentSession()) (void)session->resumeExternalUserAgentFlowWithURL(*url);
}

}  // namespace velk::oidc
