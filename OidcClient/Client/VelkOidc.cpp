/*
 * Signs users in and out, either through a browser task or, in authenticate(), by exchanging a
 * session token without one. Public operations check that they are on the main queue, then hand a
 * task the configuration's delegate and token validator and turn its outcome into a state manager
 * or an error. A browser operation is recorded in currentUserSessionTask_, which
 * hasActiveBrowserSession() and cancelBrowserSession() consult and finishBrowserOperation()
 * clears. Browser callbacks hold their task strongly but the client weakly, so an answer is still
 * delivered after the client is gone.
 */
#include "OidcClient/Client/VelkOidc.h"

#include <utility>

#include "OidcClient/Client/VelkOidcAuthenticateTask.h"
#include "OidcClient/Client/VelkOidcBrowserTaskMAC.h"
#include "OidcClient/Client/VelkOidcRestApi.h"
#include "OidcClient/Client/VelkOidcSignOutHandler.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {

namespace {

// Raise every window of the application, whatever application is in front.
void bringApplicationToFront() {
    platform::Application::activate({platform::ApplicationActivationOptions::activateAllWindows |
                                     platform::ApplicationActivationOptions::activateIgnoringOtherApps});
}

}  // namespace

// A null configuration means the default one, and a failure to load that is returned as the
// result. The client has to be owned by a shared_ptr, because the operations below call
// weak_from_this() and shared_from_this().
VelkOidc::CreateResult VelkOidc::create(std::shared_ptr<VelkOidcConfig> configuration) {
    if (!configuration) {
        auto loaded = VelkOidcConfig::defaultConfiguration();
        if (!loaded) return CreateResult::failure(std::move(loaded).error());
        configuration = std::move(loaded).value();
    }
    return CreateResult::success(std::shared_ptr<VelkOidc>(new VelkOidc(std::move(configuration))));
}

VelkOidc::VelkOidc(std::shared_ptr<VelkOidcConfig> configuration)
    : onMain_(platform::DispatchQueue::main()), configuration_(std::move(configuration)) {}

// Still true while a browser operation's callback runs, since the task is cleared only after the
// callback returns.
bool VelkOidc::hasActiveBrowserSession() const {
    onMain_.check();
    return currentUserSessionTask_ != nullptr;
}

void VelkOidc::signInWithBrowser(const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                                 SignInCallback callback) {
    signInWithBrowser(redirectServerConfiguration, {}, std::move(callback));
}

void VelkOidc::signInWithBrowser(const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                                 const std::map<std::string, std::string>& additionalParameters,
                                 SignInCallback callback) {
    onMain_.check();
    // The additional parameters reach only the task's configuration; signIn() takes the delegate,
    // the validator and the state manager's settings from configuration_. On failure the callback
    // runs before this method returns, and the current task is left as it was.
    auto configuration = configuration_->makeConfiguration(additionalParameters);
    if (!configuration) return callback(SignInResult::failure(std::move(configuration).error()));
    signIn(VelkOidcBrowserTaskMAC::create(std::move(configuration).value(), std::make_shared<VelkOidcRestApi>(),
                                          redirectServerConfiguration),
           std::move(callback));
}

void VelkOidc::signIn(std::shared_ptr<VelkOidcBrowserTask> task, SignInCallback callback) {
    onMain_.check();
    // Replaces an earlier task without cancelling it. From here on cancelBrowserSession() reaches
    // only the new one.
    currentUserSessionTask_ = task;
    task->signIn(configuration_->requestCustomizationDelegate(), configuration_->tokenValidator(),
                 [weakClient = weak_from_this(), task,
                  callback = std::move(callback)](VelkOidcBrowserTask::SignInResult outcome) {
                     // Locked once for the whole callback, so the client and its configuration
                     // stay alive even if the caller's callback drops the last other reference.
                     const auto client = weakClient.lock();
                     SignInResult result = [&] {
                         if (!outcome) return SignInResult::failure(std::move(outcome).error());
                         // The sign-in succeeded although the client is gone: the caller still
                         // gets a state manager, but one without the client's delegate and
                         // validator.
                         if (!client) return SignInResult::success(makeStateManager(outcome.value(), nullptr));
                         const auto manager = makeStateManager(outcome.value(), client->configuration_.get());
                         manager->setTokenValidator(client->configuration_->tokenValidator());
                         return SignInResult::success(manager);
                     }();
                     // Runs on failure as well as success, and before the callback, so whatever
                     // the callback shows is not left behind the browser.
                     bringApplicationToFront();
                     callback(std::move(result));
                     // Comes after the callback, which may itself start another sign-in. In that
                     // case the current task is no longer this one, and the new one is kept.
                     if (client) client->finishBrowserOperation(task);
                 });
}

// Needs a non-null authStateManager. The ID token comes from the last token response; if the
// state, the response or the token is absent, the callback gets missingIdToken at once and no task
// is created.
void VelkOidc::signOutOfVelk(const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                             const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                             SignOutCallback callback) {
    onMain_.check();
    const auto authState = authStateManager->authState();
    const auto tokenResponse = authState ? authState->lastTokenResponse() : std::nullopt;
    const auto idToken = tokenResponse ? tokenResponse->idToken() : std::nullopt;
    if (!idToken) return callback(VelkOidcError(VelkOidcError::Kind::missingIdToken));

    const auto task = VelkOidcBrowserTaskMAC::create(configuration_, std::make_shared<VelkOidcRestApi>(),
                                                     redirectServerConfiguration);
    currentUserSessionTask_ = task;
    // The single ending for both paths below: an early redirect error calls it directly, otherwise
    // it is moved along to the task's signOut. The client is looked up after the callback, so if
    // the callback released it there is nothing left to clear.
    auto finish = [weakClient = weak_from_this(), task,
                   callback = std::move(callback)](std::optional<VelkOidcError> error) {
        bringApplicationToFront();
        callback(std::move(error));
        if (const auto client = weakClient.lock()) client->finishBrowserOperation(task);
    };
    // The redirect is prepared before discovery starts, so an error here ends the operation
    // without a download.
    if (auto error = task->prepareRedirectURL(configuration_->logoutRedirectUri())) return finish(std::move(error));
    // A failed discovery is not examined here but passed on in configuration for the task's
    // signOut to handle. The token is captured by value because this method has returned by the
    // time a later answer arrives.
    task->downloadServiceConfiguration([task, idToken = *idToken, finish = std::move(finish)](
                                           VelkOidcBrowserTask::ServiceConfigurationResult configuration) mutable {
        task->signOut(std::move(configuration), idToken, std::move(finish));
    });
}

// With no task, or a task that has no session, nothing is cancelled and completion, which may be
// empty, runs immediately. The current task is not cleared here; that is left to the ending of the
// operation itself, so hasActiveBrowserSession() can stay true after this returns.
void VelkOidc::cancelBrowserSession(std::function<void()> completion) {
    onMain_.check();
    const auto session = currentUserSessionTask_ ? currentUserSessionTask_->userAgentSession() : nullptr;
    if (!session) {
        if (completion) completion();
        return;
    }
    session->cancelWithCompletion(std::move(completion));
}

void VelkOidc::finishBrowserOperation(const std::shared_ptr<VelkOidcBrowserTask>& task) {
    // A sign-in started after this one is still running: it stays current, so it can still be cancelled.
    if (currentUserSessionTask_ == task) currentUserSessionTask_.reset();
}

// Gives each state manager made in this class the same keychain accessibility. A null
// configuration, used when the client no longer exists, or one without a delegate leaves the
// manager's delegate unset.
std::shared_ptr<VelkOidcStateManager> VelkOidc::makeStateManager(const std::shared_ptr<VLKAuthState>& authState,
                                                                 const VelkOidcConfig* configuration) {
    const auto manager =
        VelkOidcStateManager::create(authState, platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    if (const auto delegate = configuration ? configuration->requestCustomizationDelegate() : nullptr) {
        manager->setRequestCustomizationDelegate(delegate);
    }
    return manager;
}

// Never touches currentUserSessionTask_, so it does not count as a browser session and
// cancelBrowserSession() cannot stop it. The callbacks capture the configuration rather than the
// client, so the exchange can finish with its full settings after the client is destroyed.
void VelkOidc::authenticate(const std::string& sessionToken, SignInCallback callback) {
    onMain_.check();
    const auto restAPI = std::make_shared<VelkOidcRestApi>();
    // Set before discovery, so that the delegate is in place for the first request too.
    restAPI->setRequestCustomizationDelegate(configuration_->requestCustomizationDelegate());
    const auto task = VelkOidcAuthenticateTask::create(configuration_, restAPI);
    task->downloadServiceConfiguration(
        [task, configuration = configuration_, sessionToken,
         callback = std::move(callback)](VelkOidcAuthenticateTask::ServiceConfigurationResult discovered) mutable {
            task->authenticate(
                std::move(discovered), sessionToken, configuration->requestCustomizationDelegate(),
                configuration->tokenValidator(),
                [configuration, callback = std::move(callback)](VelkOidcAuthenticateTask::AuthenticateResult outcome) {
                    if (!outcome) return callback(SignInResult::failure(std::move(outcome).error()));
                    callback(SignInResult::success(makeStateManager(outcome.value(), configuration.get())));
                });
        });
}

void VelkOidc::signOut(const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                       SignOutProgressHandler progressHandler, SignOutCompletionHandler completionHandler) {
    signOut(VelkSignOutOptions::all, authStateManager, std::move(progressHandler), std::move(completionHandler));
}

void VelkOidc::signOut(VelkSignOutOptions options, const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                       SignOutProgressHandler progressHandler, SignOutCompletionHandler completionHandler) {
    onMain_.check();
    // Bits outside the four steps name no step: they are dropped, so the sequence still ends once.
    options = options.intersection(VelkSignOutOptions::all);
    // Unlike the browser callbacks, the handler is given a strong reference to the client. It gets
    // the masked options both here and in the call below.
    const auto handler =
        std::make_shared<VelkOidcSignOutHandlerMAC>(options, authStateManager, std::nullopt, shared_from_this());
    handler->signOut(options, {}, std::move(progressHandler), std::move(completionHandler));
}

}  // namespace velk::oidc
