/*
 * Works through a set of sign-out steps by recursion: signOut picks the first step still in
 * `remaining`, and that step's continuation calls signOut again with the bit removed and, after a
 * failure, added to `failed`. Both sets and both handlers travel as arguments, so the object holds
 * no progress of its own. Asynchronous steps capture shared_from_this, so the handler must be
 * owned by a shared_ptr before signOut is called. The subclass changes only the browser step.
 */
#include "OidcClient/Client/VelkOidcSignOutHandler.h"

#include <utility>

namespace velk::oidc {

VelkOidcSignOutHandler::VelkOidcSignOutHandler(VelkSignOutOptions options,
                                               std::shared_ptr<VelkOidcStateManager> authStateManager)
    : options_(options), authStateManager_(std::move(authStateManager)) {}

// Example: with revokeAccess, endSession and removeFromStorage asked for and only the revocation
// refused, `failed` becomes {revokeAccess}, the browser step still runs, the removal is skipped,
// and the completion gets (false, {revokeAccess}). The starting set is the argument; options_ is
// not consulted.
void VelkOidcSignOutHandler::signOut(VelkSignOutOptions remaining, VelkSignOutOptions failed,
                                     ProgressHandler progressHandler, CompletionHandler completionHandler) {
    // Asking for nothing, with no earlier failure, completes at once as a success and without a
    // progress report.
    if (remaining.isEmpty()) return completionHandler(failed.isEmpty(), failed);

    if (remaining.contains(VelkSignOutOptions::revokeAccess)) {
        progressHandler(VelkSignOutOptions::revokeAccess);
        // None when the token is missing or expired: the revocation then fails with noBearerToken.
        return revoke(VelkSignOutOptions::revokeAccess, authStateManager_->accessToken(), remaining, failed,
                      std::move(progressHandler), std::move(completionHandler));
    }
    if (remaining.contains(VelkSignOutOptions::revokeRefresh)) {
        progressHandler(VelkSignOutOptions::revokeRefresh);
        // Read only when the step's turn comes, so it is the token the state holds after any
        // access-token revocation.
        const auto refreshToken = authStateManager_->refreshToken();
        if (refreshToken && !refreshToken->empty()) {
            return revoke(VelkSignOutOptions::revokeRefresh, refreshToken, remaining, failed,
                          std::move(progressHandler), std::move(completionHandler));
        }
        // Nothing to revoke is no failure.
        remaining.remove(VelkSignOutOptions::revokeRefresh);
        return signOut(remaining, failed, std::move(progressHandler), std::move(completionHandler));
    }
    if (remaining.contains(VelkSignOutOptions::endSession)) {
        return signOutFromBrowser(remaining, failed, std::move(progressHandler), std::move(completionHandler));
    }
    if (remaining.contains(VelkSignOutOptions::removeFromStorage)) {
        remaining.remove(VelkSignOutOptions::removeFromStorage);
        // A skipped removal is not reported as progress and adds nothing to `failed`.
        if (failed.isEmpty()) {
            progressHandler(VelkSignOutOptions::removeFromStorage);
            (void)authStateManager_->removeFromSecureStorage();
        }
    }
    // Whatever else the raw value holds names no step.
    completionHandler(failed.isEmpty(), failed);
}

void VelkOidcSignOutHandler::revoke(VelkSignOutOptions step, const std::optional<std::string>& token,
                                    VelkSignOutOptions remaining, VelkSignOutOptions failed,
                                    ProgressHandler progressHandler, CompletionHandler completionHandler) {
    authStateManager_->revoke(
        token, [self = shared_from_this(), step, remaining, failed, progressHandler = std::move(progressHandler),
                completionHandler = std::move(completionHandler)](bool revoked,
                                                                  std::optional<VelkOidcError> /*error*/) mutable {
            // The bit goes whatever the result, so a refused step is not tried again and the
            // recursion ends. The flag decides, not the error, because a server answer with
            // members gives false without an error.
            remaining.remove(step);
            if (!revoked) failed.insert(step);
            self->signOut(remaining, failed, std::move(progressHandler), std::move(completionHandler));
        });
}

void VelkOidcSignOutHandler::signOutFromBrowser(VelkSignOutOptions remaining, VelkSignOutOptions failed,
                                                ProgressHandler progressHandler, CompletionHandler completionHandler) {
    progressHandler(VelkSignOutOptions::endSession);
    // Without this, signOut would find the bit again and call back here without end.
    remaining.remove(VelkSignOutOptions::endSession);
    signOut(remaining, failed, std::move(progressHandler), std::move(completionHandler));
}

VelkOidcSignOutHandlerMAC::VelkOidcSignOutHandlerMAC(
    VelkSignOutOptions options, std::shared_ptr<VelkOidcStateManager> authStateManager,
    std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration,
    std::shared_ptr<VelkOidcBrowserProtocolMAC> oidcClient)
    : VelkOidcSignOutHandler(options, std::move(authStateManager)),
      redirectServerConfiguration_(std::move(redirectServerConfiguration)),
      oidcClient_(std::move(oidcClient)) {}

// An override has to report the step, clear its bit and continue with signOut, or the completion
// never comes. Here the last two wait for the browser's callback. oidcClient_ is used unchecked,
// so it must not be null.
void VelkOidcSignOutHandlerMAC::signOutFromBrowser(VelkSignOutOptions remaining, VelkSignOutOptions failed,
                                                   ProgressHandler progressHandler,
                                                   CompletionHandler completionHandler) {
    progressHandler(VelkSignOutOptions::endSession);
    oidcClient_->signOutOfVelk(
        authStateManager(), redirectServerConfiguration_,
        [self = shared_from_this(), remaining, failed, progressHandler = std::move(progressHandler),
         completionHandler = std::move(completionHandler)](std::optional<VelkOidcError> error) mutable {
            remaining.remove(VelkSignOutOptions::endSession);
            if (error) failed.insert(VelkSignOutOptions::endSession);
            self->signOut(remaining, failed, std::move(progressHandler), std::move(completionHandler));
        });
}

}  // namespace velk::oidc
