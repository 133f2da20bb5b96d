/*
 * Drives one browser flow and translates its outcome for the caller. Sign-in downloads the
 * configuration and passes it to authorize, while signOut is handed a configuration already
 * downloaded; from there both check the configuration, ask the virtual methods for a redirect URL
 * and a user agent, present the request and keep the returned session. The completion of the
 * presenting call drops that session again. Because it may run before the presenting call returns,
 * both flows share a flag with it that decides whether the session is stored at all.
 */
#include "OidcClient/Client/VelkOidcBrowserTask.h"

#include <utility>

#include "OidcClient/Client/VelkOidcUtils.h"
#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {

namespace {

constexpr const char* kNoExternalUserAgent = "Authorization Error: No external User Agent.";

// The sign-in's error for what the presenting operation reported. The codes are read whatever the domain.
VelkOidcError signInError(const platform::Error& error) {
    // Two outcomes get a kind of their own, so a caller can tell a user who gave up from a browser
    // that did not open. Everything else becomes an api error with the original error attached.
    switch (error.code()) {
        case VLKErrorCode::userCanceledAuthorizationFlow:
            return VelkOidcError(VelkOidcError::Kind::userCancelledAuthorizationFlow);
        case VLKErrorCode::browserOpenError:
            return VelkOidcError(VelkOidcError::Kind::unableToOpenBrowser);
        default:
            return VelkOidcError::api("Authorization Error: " + error.description(),
                                      std::make_shared<platform::Error>(error));
    }
}

}  // namespace

// The constructor is protected, so make_shared cannot reach it. Ownership by a shared_ptr is
// required, since signIn, authorize and signOut call shared_from_this().
std::shared_ptr<VelkOidcBrowserTask> VelkOidcBrowserTask::create(std::shared_ptr<VelkOidcConfig> config,
                                                                 std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI) {
    return std::shared_ptr<VelkOidcBrowserTask>(new VelkOidcBrowserTask(std::move(config), std::move(velkAPI)));
}

// The checker is tied to the main queue explicitly, so each onMain_.check() tests for that queue.
VelkOidcBrowserTask::VelkOidcBrowserTask(std::shared_ptr<VelkOidcConfig> config,
                                         std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI)
    : VelkOidcTask(std::move(config), std::move(velkAPI)), onMain_(platform::DispatchQueue::main()) {}

std::shared_ptr<VLKExternalUserAgentSession> VelkOidcBrowserTask::userAgentSession() const {
    onMain_.check();
    return userAgentSession_;
}

// Called with a session when a flow is pending and with null when it ends. Both calls are virtual,
// so an override sees the start and the end and can keep other holders of the session in step.
void VelkOidcBrowserTask::setUserAgentSession(std::shared_ptr<VLKExternalUserAgentSession> session) {
    onMain_.check();
    userAgentSession_ = std::move(session);
}

void VelkOidcBrowserTask::signIn(std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                                 std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback) {
    onMain_.check();
    // The lambda is mutable so that the delegate, validator and callback can be moved on into
    // authorize; it also holds the task until the download reports.
    downloadServiceConfiguration([self = shared_from_this(), delegate = std::move(delegate),
                                  validator = std::move(validator),
                                  callback = std::move(callback)](ServiceConfigurationResult configuration) mutable {
        self->authorize(std::move(configuration), std::move(delegate), std::move(validator), std::move(callback));
    });
}

// Asked by authorize only after the download, so a subclass can settle the address beforehand and
// return it here.
std::optional<platform::Url> VelkOidcBrowserTask::signInRedirectURL() const {
    return config()->redirectUri();
}

std::optional<platform::Url> VelkOidcBrowserTask::signOutRedirectURL() const {
    return config()->logoutRedirectUri();
}

// With null, authorize and signOut stop at their agent check and present nothing.
std::shared_ptr<VLKExternalUserAgent> VelkOidcBrowserTask::externalUserAgent() const {
    return nullptr;
}

void VelkOidcBrowserTask::authorize(ServiceConfigurationResult configuration,
                                    std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                                    std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback) {
    onMain_.check();
    // The checks run in a fixed order that decides which error is seen: the download's error
    // first, then a missing redirect URL, then a request that could not be made, then a missing
    // agent.
    if (!configuration) return callback(SignInResult::failure(std::move(configuration).error()));
    const auto redirectURL = signInRedirectURL();
    if (!redirectURL) {
        return callback(SignInResult::failure(VelkOidcError(VelkOidcError::Kind::missingConfigurationValues)));
    }
    auto request = VLKAuthorizationRequest::withGeneratedValues({
        .configuration = std::move(configuration).value(),
        .clientID = config()->clientId(),
        .scopes = VelkOidcUtils::scopes(config()->scopes()),
        .redirectURL = redirectURL,
        .responseType = "code",
        .additionalParameters = config()->additionalParams(),
    });
    if (!request) {
        // Only when the random source fails: "code" is always supported.
        return callback(SignInResult::failure(
            VelkOidcError::api("Authorization Error: The authorization request could not be made.", nullptr)));
    }
    const auto agent = externalUserAgent();
    if (!agent) return callback(SignInResult::failure(VelkOidcError::api(kNoExternalUserAgent, nullptr)));

    // Shared with the completion because it may run inside the presenting call, before session has
    // a value. If the browser does not open, the completion sets the flag and clears the stored
    // session; the call then returns, and keepPresentedSession finds true and stores nothing.
    // Without the flag the finished session would be stored after the clearing and stay there.
    const auto finished = std::make_shared<bool>(false);
    const auto session = VLKAuthState::authStateByPresentingAuthorizationRequest(
        std::move(*request), agent, std::move(delegate), std::move(validator),
        [self = shared_from_this(), finished,
         callback = std::move(callback)](platform::Result<std::shared_ptr<VLKAuthState>> outcome) {
            *finished = true;
            // A success can still hold a null state. It is turned into a failure, so a caller that
            // receives a success always has a state to use.
            if (!outcome) {
                callback(SignInResult::failure(signInError(outcome.error())));
            } else if (!outcome.value()) {
                callback(SignInResult::failure(
                    VelkOidcError::api("Authorization Error: No authorization response", nullptr)));
            } else {
                callback(SignInResult::success(outcome.value()));
            }
            // Runs after the callback, so userAgentSession() still returns this flow's session
            // while the caller handles the result of a flow that was pending.
            self->setUserAgentSession(nullptr);
        });
    keepPresentedSession(session, finished);
}

// Starts no download itself. It is not virtual, so a subclass influences it only through the
// redirect URL, the user agent and the session setter.
void VelkOidcBrowserTask::signOut(ServiceConfigurationResult configuration, const std::string& idToken,
                                  SignOutCallback callback) {
    onMain_.check();
    if (!configuration) return callback(std::move(configuration).error());
    const auto redirectURL = signOutRedirectURL();
    if (!redirectURL) return callback(VelkOidcError(VelkOidcError::Kind::missingConfigurationValues));
    // The ID token goes as the hint by which the server recognises the session to end, and the
    // configured additional parameters are sent here as they are on sign-in.
    VLKEndSessionRequest request = VLKEndSessionRequest::withGeneratedState({
        .configuration = std::move(configuration).value(),
        .idTokenHint = idToken,
        .postLogoutRedirectURL = redirectURL,
        .additionalParameters = config()->additionalParams(),
    });
    const auto agent = externalUserAgent();
    if (!agent) return callback(VelkOidcError::api(kNoExternalUserAgent, nullptr));

    const auto finished = std::make_shared<bool>(false);
    const auto session = VLKAuthorizationService::presentEndSessionRequest(
        std::move(request), agent,
        [self = shared_from_this(), finished,
         callback = std::move(callback)](platform::Result<VLKEndSessionResponse> outcome) {
            *finished = true;
            // Unlike in sign-in, the session is dropped before the callback, so the caller already
            // finds none pending on the task.
            self->setUserAgentSession(nullptr);
            if (outcome) return callback(std::nullopt);
            // The error code is not examined as signInError does; only the description is passed
            // on, with no underlying error attached.
            callback(VelkOidcError::api("Sign Out Error: " + outcome.error().description(), nullptr));
        });
    keepPresentedSession(session, finished);
}

void VelkOidcBrowserTask::keepPresentedSession(const std::shared_ptr<VLKExternalUserAgentSession>& session,
                                               const std::shared_ptr<bool>& finished) {
    // The flag must be read after the presenting call has returned; an earlier copy of it would
    // miss a completion that ran inside that call.
    if (!*finished) setUserAgentSession(session);
}

}  // namespace velk::oidc
