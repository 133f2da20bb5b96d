/*
 * Folds the responses of a sign-in into one set of fields, derives the current tokens from them
 * and renews those tokens on demand. Responses and errors enter through the update methods, which
 * change the fields under mutex_ and notify the delegates after releasing it.
 * performActionWithFreshTokens runs an action with the tokens at hand or parks it behind a
 * refresh, whose answer finishRefresh feeds into the same update methods. The parked actions have
 * a lock of their own. mutex_ is not recursive, so code that holds it must not call the locking
 * accessors.
 */
#include "OidcClient/Core/VLKAuthState.h"

#include <utility>

#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"
#include "OidcClient/Core/VLKLog.h"
#include "OidcClient/Core/VLKTokenUtilities.h"

namespace velk::oidc {

namespace {

constexpr const char* kResponseTypeCode = "code";
// Compared with the time left until expiry, so that a token about to lapse is renewed before it is
// handed to an action.
constexpr double kExpiryMargin = 60;

using Hold = std::lock_guard<std::mutex>;

// A token value of the state: the token response's when there is one, else the authorization response's.
template <class Fields, class FromToken, class FromAuthorization>
auto currentValue(const Fields& fields, FromToken fromToken, FromAuthorization fromAuthorization)
    -> decltype(fromToken(*fields.lastTokenResponse)) {
    // The caller must hold mutex_. A recorded error hides the tokens even though the responses
    // that carry them are still stored.
    if (fields.authorizationError) return std::nullopt;
    // The choice is made per response, not per value: if the token response has no ID token, the
    // result is none, even when the authorization response has one.
    if (fields.lastTokenResponse) return fromToken(*fields.lastTokenResponse);
    if (fields.lastAuthorizationResponse) return fromAuthorization(*fields.lastAuthorizationResponse);
    return std::nullopt;
}

}  // namespace

VLKAuthState::VLKAuthState(PrivateTag, const platform::Clock& clock) : clock_(clock) {}

// Builds the state by replaying the given responses through the update methods, so a new state
// follows the same rules as one updated later. Ownership by a shared_ptr is required, since the
// refresh code calls shared_from_this().
std::shared_ptr<VLKAuthState> VLKAuthState::create(Parts parts) {
    auto state = std::make_shared<VLKAuthState>(PrivateTag{}, parts.clock ? *parts.clock : platform::Clock::system());
    {
        // The lock covers only this block, because the update methods below take it themselves.
        Hold hold(state->mutex_);
        state->fields_.delegate = parts.delegate;
        state->fields_.validator =
            parts.validator ? std::move(parts.validator) : std::make_shared<VLKDefaultTokenValidator>(state->clock_);
    }
    if (parts.registrationResponse) state->updateWithRegistrationResponse(*parts.registrationResponse);
    // The order matters: a registration response clears everything that follows from it, and an
    // authorization response clears the token response and the refresh token. Applied the other
    // way round, the tokens would be lost.
    if (parts.authorizationResponse) state->updateWithAuthorizationResponse(parts.authorizationResponse, std::nullopt);
    if (parts.tokenResponse) state->updateWithTokenResponse(parts.tokenResponse, std::nullopt);
    return state;
}

// Signs in through the user agent and, for the code flow, exchanges the code for tokens in a
// second request. The callback receives a finished state or the error of the step that failed; no
// state is created on failure.
std::shared_ptr<VLKAuthorizationSession> VLKAuthState::authStateByPresentingAuthorizationRequest(
    VLKAuthorizationRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent, Delegate delegate,
    std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback) {
    using Outcome = platform::Result<std::shared_ptr<VLKAuthState>>;
    return VLKAuthorizationService::presentAuthorizationRequest(
        std::move(request), std::move(externalUserAgent),
        [delegate = std::move(delegate), validator = std::move(validator),
         callback = std::move(callback)](platform::Result<VLKAuthorizationResponse> authorization) {
            if (!authorization) {
                callback(Outcome::failure(authorization.error()));
                return;
            }
            const auto& response = authorization.value();
            // Only a response type that is exactly "code" leads to the exchange. For other types
            // the state is built from the authorization response alone.
            if (response.request().responseType() != kResponseTypeCode) {
                callback(Outcome::success(create({.authorizationResponse = response})));
                return;
            }
            // The exchange request cannot be made without a code; the sign-in ends here instead of stopping.
            if (!response.authorizationCode()) {
                callback(Outcome::failure(VLKErrorUtilities::errorWithCode(
                    VLKErrorCode::tokenResponseConstructionError, nullptr,
                    "Authorization response has no authorization code.")));
                return;
            }
            // The inner handler holds copies of the response and the callback, because the outer
            // handler and its argument may be gone when the tokens arrive.
            VLKAuthorizationService::performTokenRequest(
                response.tokenExchangeRequest(), response, delegate, validator,
                [response, callback](platform::Result<VLKTokenResponse> tokens) {
                    if (!tokens) {
                        callback(Outcome::failure(tokens.error()));
                        return;
                    }
                    callback(Outcome::success(
                        create({.authorizationResponse = response, .tokenResponse = tokens.value()})));
                });
        });
}

// Supplies the defaults: the Mac user agent, no network delegate and the default token validator.
std::shared_ptr<VLKAuthorizationSession> VLKAuthState::authStateByPresentingAuthorizationRequest(
    VLKAuthorizationRequest request, SignInCallback callback) {
    return authStateByPresentingAuthorizationRequest(std::move(request), std::make_shared<VLKExternalUserAgentMac>(),
                                                     nullptr, std::make_shared<VLKDefaultTokenValidator>(),
                                                     std::move(callback));
}

std::optional<std::string> VLKAuthState::accessToken() const {
    Hold hold(mutex_);
    return currentValue(
        fields_, [](const VLKTokenResponse& r) { return r.accessToken(); },
        [](const VLKAuthorizationResponse& r) { return r.accessToken(); });
}

std::optional<std::string> VLKAuthState::tokenType() const {
    Hold hold(mutex_);
    return currentValue(
        fields_, [](const VLKTokenResponse& r) { return r.tokenType(); },
        [](const VLKAuthorizationResponse& r) { return r.tokenType(); });
}

std::optional<platform::Date> VLKAuthState::accessTokenExpirationDate() const {
    Hold hold(mutex_);
    return currentValue(
        fields_, [](const VLKTokenResponse& r) { return r.accessTokenExpirationDate(); },
        [](const VLKAuthorizationResponse& r) { return r.accessTokenExpirationDate(); });
}

std::optional<std::string> VLKAuthState::idToken() const {
    Hold hold(mutex_);
    return currentValue(
        fields_, [](const VLKTokenResponse& r) { return r.idToken(); },
        [](const VLKAuthorizationResponse& r) { return r.idToken(); });
}

// The error is checked first because refreshToken(), unlike the other two accessors, still returns
// its value in the error state. After a refused refresh the state thus counts as unauthorized
// although a refresh token is stored.
bool VLKAuthState::isAuthorized() const {
    if (authorizationError()) return false;
    return accessToken() || idToken() || refreshToken();
}

// Read from its own field and not from the last token response, because a refresh answer may omit
// the refresh token while the earlier one stays in use.
std::optional<std::string> VLKAuthState::refreshToken() const {
    Hold hold(mutex_);
    return fields_.refreshToken;
}

std::optional<std::string> VLKAuthState::scope() const {
    Hold hold(mutex_);
    return fields_.scope;
}

std::optional<VLKAuthorizationResponse> VLKAuthState::lastAuthorizationResponse() const {
    Hold hold(mutex_);
    return fields_.lastAuthorizationResponse;
}

std::optional<VLKTokenResponse> VLKAuthState::lastTokenResponse() const {
    Hold hold(mutex_);
    return fields_.lastTokenResponse;
}

std::optional<VLKRegistrationResponse> VLKAuthState::lastRegistrationResponse() const {
    Hold hold(mutex_);
    return fields_.lastRegistrationResponse;
}

std::optional<platform::Error> VLKAuthState::authorizationError() const {
    Hold hold(mutex_);
    return fields_.authorizationError;
}

bool VLKAuthState::needsTokenRefresh() const {
    Hold hold(mutex_);
    return fields_.needsTokenRefresh;
}

// A new registration starts over: tokens, scope and any error obtained before it are dropped.
void VLKAuthState::updateWithRegistrationResponse(const VLKRegistrationResponse& response) {
    {
        Hold hold(mutex_);
        fields_.lastRegistrationResponse = response;
        fields_.refreshToken.reset();
        fields_.scope.reset();
        fields_.lastAuthorizationResponse.reset();
        fields_.lastTokenResponse.reset();
        fields_.authorizationError.reset();
    }
    // Called after the lock is released, since a delegate that reads the state from its callback
    // would otherwise block on mutex_.
    didChangeState();
}

void VLKAuthState::updateWithAuthorizationResponse(const std::optional<VLKAuthorizationResponse>& response,
                                                   const std::optional<platform::Error>& error) {
    // Only errors of the authorization domain put the state into the error state. An error of
    // another domain is not recorded, and a response passed along with it is still applied.
    if (error && error->domain() == VLKOAuthAuthorizationErrorDomain) {
        updateWithAuthorizationError(*error);
        return;
    }
    if (!response) return;
    {
        Hold hold(mutex_);
        fields_.lastAuthorizationResponse = response;
        // A fresh authorization replaces the earlier grant, so the tokens of that grant must not
        // remain visible beside it.
        fields_.lastTokenResponse.reset();
        fields_.refreshToken.reset();
        fields_.authorizationError.reset();
        // A server may leave out the scope when it grants what was asked for, so the requested
        // scope stands in for a missing one.
        fields_.scope = response->scope() ? response->scope() : response->request().scope();
    }
    didChangeState();
}

// Merges a token response, from the code exchange or from a refresh, into the state.
void VLKAuthState::updateWithTokenResponse(const std::optional<VLKTokenResponse>& response,
                                           const std::optional<platform::Error>& error) {
    {
        Hold hold(mutex_);
        // An error left in place would keep hiding the tokens, as currentValue gives none while
        // one is set. It is therefore logged and cleared before the new result is applied.
        if (fields_.authorizationError) {
            log::write(platform::SystemLog::Priority::error, "VLKAuthState",
                       "VLKAuthState:updateWithTokenResponse should not be called in an error state [" +
                           VLKErrorUtilities::debugDescription(*fields_.authorizationError) +
                           "] callupdateWithAuthorizationResponse with the result of the fresh authorization "
                           "responsefirst");
            fields_.authorizationError.reset();
        }
    }
    if (error && error->domain() == VLKOAuthTokenErrorDomain) {
        updateWithAuthorizationError(*error);
        return;
    }
    if (!response) return;
    {
        Hold hold(mutex_);
        fields_.lastTokenResponse = response;
        // Scope and refresh token are overwritten only when the response carries them. If the
        // state holds refresh token "A" and a refresh answers with just an access token, "A" stays
        // and serves the next refresh.
        if (response->scope()) fields_.scope = response->scope();
        if (response->refreshToken()) fields_.refreshToken = response->refreshToken();
    }
    didChangeState();
}

// Records the error without touching the stored responses. The state-change delegate is told first
// and the error delegate second, so both find the error already in place.
void VLKAuthState::updateWithAuthorizationError(const platform::Error& error) {
    std::shared_ptr<VLKAuthStateErrorDelegate> errorDelegate;
    {
        Hold hold(mutex_);
        fields_.authorizationError = error;
        // Taking a strong reference here keeps the error delegate alive until it has been called
        // below.
        errorDelegate = fields_.errorDelegate.lock();
    }
    didChangeState();
    if (errorDelegate) errorDelegate->didEncounterAuthorizationError(*this, error);
}

void VLKAuthState::didChangeState() {
    if (const auto delegate = stateChangeDelegate()) delegate->didChangeState(*this);
}

VLKTokenRequest VLKAuthState::tokenRefreshRequest() const {
    return tokenRefreshRequestWithAdditionalParameters(std::nullopt);
}

// Raises an exception when there is no refresh token, so callers check for one first. The lock is
// held until the request is built, because the references taken below may point into the guarded
// fields.
VLKTokenRequest VLKAuthState::tokenRefreshRequestWithAdditionalParameters(
    std::optional<std::map<std::string, std::string>> additionalParameters) const {
    Hold hold(mutex_);
    if (!fields_.refreshToken) {
        VLKErrorUtilities::raiseException(
            "Attempted to create a token refresh request from a token response with no refresh token.");
    }
    // The client and server of the sign-in; a state made from a token response alone has them in its request.
    const auto& authorization = fields_.lastAuthorizationResponse;
    const auto& configuration = authorization ? authorization->request().configuration()
                                              : fields_.lastTokenResponse->request().configuration();
    const auto& clientID = authorization ? authorization->request().clientID()
                                         : fields_.lastTokenResponse->request().clientID();
    const auto& clientSecret = authorization ? authorization->request().clientSecret()
                                             : fields_.lastTokenResponse->request().clientSecret();
    return VLKTokenRequest({.configuration = configuration,
                            .grantType = "refresh_token",
                            .clientID = clientID,
                            .clientSecret = clientSecret,
                            .refreshToken = fields_.refreshToken,
                            .additionalParameters = std::move(additionalParameters)});
}

// Forces the next performActionWithFreshTokens to refresh, even if the access token has not
// expired. The flag stays set until the server accepts or refuses a refresh.
void VLKAuthState::setNeedsTokenRefresh() {
    Hold hold(mutex_);
    fields_.needsTokenRefresh = true;
}

// The flag outranks the expiry date. The comparison is strict: with exactly kExpiryMargin left the
// token is already stale, with any more it is fresh. Without an expiry date, having an access
// token is enough.
bool VLKAuthState::isTokenFresh() const {
    if (needsTokenRefresh()) return false;
    if (const auto expiry = accessTokenExpirationDate()) {
        return expiry->timeIntervalSince(clock_.now()) > kExpiryMargin;
    }
    return accessToken().has_value();
}

void VLKAuthState::performActionWithFreshTokens(Action action) {
    performActionWithFreshTokens(std::move(action), std::nullopt);
}

void VLKAuthState::performActionWithFreshTokens(
    Action action, std::optional<std::map<std::string, std::string>> additionalRefreshParameters) {
    performActionWithFreshTokens(std::move(action), std::move(additionalRefreshParameters),
                                 platform::DispatchQueue::main());
}

// Runs the action once usable tokens are available or the attempt to get them has failed. Either
// way it runs asynchronously on the given queue, and the captured shared_ptr keeps the state alive
// until then.
void VLKAuthState::performActionWithFreshTokens(
    Action action, std::optional<std::map<std::string, std::string>> additionalRefreshParameters,
    std::shared_ptr<platform::DispatchQueue> dispatchQueue) {
    if (isTokenFresh()) {
        dispatchQueue->async([self = shared_from_this(), action = std::move(action)] {
            // The tokens are read when the action runs, not when it is queued, so a change in
            // between is reflected.
            action(self->accessToken(), self->idToken(), std::nullopt);
        });
        return;
    }
    if (!refreshToken()) {
        dispatchQueue->async([action = std::move(action)] {
            action(std::nullopt, std::nullopt,
                   VLKErrorUtilities::errorWithCode(VLKErrorCode::tokenRefreshError, nullptr,
                                                    "Unable to refresh expired token without a refresh token."));
        });
        return;
    }
    {
        std::lock_guard hold(pendingActionsSyncObject_);
        VLKAuthStatePendingAction pending{std::move(action), std::move(dispatchQueue)};
        // An existing list means that a refresh is under way. The action joins it and shares the
        // answer to the first caller's request, which was made with the first caller's additional
        // parameters. With three calls in a row on a stale token, one request is sent and three
        // actions wait.
        if (pendingActions_) {
            pendingActions_->push_back(std::move(pending));
            return;
        }
        pendingActions_.emplace().push_back(std::move(pending));
    }
    const auto request = tokenRefreshRequestWithAdditionalParameters(std::move(additionalRefreshParameters));
    // Sent after the list's lock is released; finishRefresh takes that lock again to collect the
    // waiting actions.
    VLKAuthorizationService::performTokenRequest(
        request, lastAuthorizationResponse(), delegate(), validator(),
        [self = shared_from_this()](platform::Result<VLKTokenResponse> result) { self->finishRefresh(std::move(result)); });
}

// Applies the outcome of a refresh to the state and then releases the waiting actions. The state
// must change first, because the actions read their tokens from it.
void VLKAuthState::finishRefresh(platform::Result<VLKTokenResponse> result) {
    std::optional<platform::Error> refreshError;
    if (result) {
        {
            Hold hold(mutex_);
            // Cleared before the update, so that a state-change delegate called from it no longer
            // sees a refresh as needed.
            fields_.needsTokenRefresh = false;
        }
        updateWithTokenResponse(result.value(), std::nullopt);
    } else if (result.error().domain() == VLKOAuthTokenErrorDomain) {
        refreshError = result.error();
        {
            Hold hold(mutex_);
            fields_.needsTokenRefresh = false;
        }
        // The server refused the refresh, so the error is recorded and the actions will get no
        // access or ID token, just the error.
        updateWithAuthorizationError(*refreshError);
    } else {
        // An error of any other domain leaves the tokens and needsTokenRefresh as they were, so a
        // later call can try again. The actions then receive the stored tokens, possibly stale,
        // together with the error.
        refreshError = result.error();
        if (const auto delegate = errorDelegate()) delegate->didEncounterTransientError(*this, *refreshError);
    }
    // The list is emptied under its lock but worked through outside it. Actions that joined while
    // the state was being updated are still included, and after the reset a new call can start
    // another refresh.
    std::vector<VLKAuthStatePendingAction> waiting;
    {
        std::lock_guard hold(pendingActionsSyncObject_);
        if (pendingActions_) waiting = std::move(*pendingActions_);
        pendingActions_.reset();
    }
    // Actions are queued in the order they arrived, each on the queue its caller chose.
    for (auto& pending : waiting) {
        pending.dispatchQueue->async([self = shared_from_this(), action = std::move(pending.action), refreshError] {
            action(self->accessToken(), self->idToken(), refreshError);
        });
    }
}

// The field is a weak reference, so the state does not keep the delegate alive, and the result is
// null once its owner has released it.
VLKAuthState::Delegate VLKAuthState::delegate() const {
    Hold hold(mutex_);
    return fields_.delegate.lock();
}

void VLKAuthState::setDelegate(const Delegate& delegate) {
    Hold hold(mutex_);
    fields_.delegate = delegate;
}

std::shared_ptr<const VLKTokenValidator> VLKAuthState::validator() const {
    Hold hold(mutex_);
    return fields_.validator;
}

void VLKAuthState::setValidator(std::shared_ptr<const VLKTokenValidator> validator) {
    Hold hold(mutex_);
    fields_.validator = std::move(validator);
}

std::shared_ptr<VLKAuthStateChangeDelegate> VLKAuthState::stateChangeDelegate() const {
    Hold hold(mutex_);
    return fields_.stateChangeDelegate.lock();
}

void VLKAuthState::setStateChangeDelegate(const std::shared_ptr<VLKAuthStateChangeDelegate>& delegate) {
    Hold hold(mutex_);
    fields_.stateChangeDelegate = delegate;
}

std::shared_ptr<VLKAuthStateErrorDelegate> VLKAuthState::errorDelegate() const {
    Hold hold(mutex_);
    return fields_.errorDelegate.lock();
}

void VLKAuthState::setErrorDelegate(const std::shared_ptr<VLKAuthStateErrorDelegate>& delegate) {
    Hold hold(mutex_);
    fields_.errorDelegate = delegate;
}

std::string VLKAuthState::description() const {
    using describing::text;
    // These values come from accessors that lock mutex_ themselves, so they must be fetched before
    // the lock below is taken.
    const auto expiry = accessTokenExpirationDate();
    const auto access = accessToken();
    const auto id = idToken();
    const bool authorized = isAuthorized();
    Hold hold(mutex_);
    const auto& f = fields_;
    return "<VLKAuthState: " + describing::identity(this) + ", isAuthorized: " + (authorized ? "YES" : "NO") +
           ", refreshToken: \"" + text(VLKTokenUtilities::redact(f.refreshToken)) + "\", scope: \"" + text(f.scope) +
           "\", accessToken: \"" + text(VLKTokenUtilities::redact(access)) +
           "\", accessTokenExpirationDate: " + describing::date(expiry) + ", idToken: \"" +
           text(VLKTokenUtilities::redact(id)) + "\", lastAuthorizationResponse: " +
           (f.lastAuthorizationResponse ? f.lastAuthorizationResponse->description() : "(null)") +
           ", lastTokenResponse: " + (f.lastTokenResponse ? f.lastTokenResponse->description() : "(null)") +
           ", lastRegistrationResponse: " +
           (f.lastRegistrationResponse ? f.lastRegistrationResponse->description() : "(null)") +
           ", authorizationError: " +
           (f.authorizationError ? VLKErrorUtilities::debugDescription(*f.authorizationError) : "(null)") + ">";
}

// Writes the fields under the keys that initWithCoder reads, so the two must change together. The
// last registration response, the delegates and the validator are not archived.
void VLKAuthState::encodeWithCoder(VLKArchiveWriter& writer) const {
    Hold hold(mutex_);
    writer.encodeObject("lastAuthorizationResponse", fields_.lastAuthorizationResponse);
    writer.encodeObject("lastTokenResponse", fields_.lastTokenResponse);
    writer.encodeError("authorizationError", fields_.authorizationError);
    writer.encodeString("scope", fields_.scope);
    writer.encodeString("refreshToken", fields_.refreshToken);
    writer.encodeBool("needsTokenRefresh", fields_.needsTokenRefresh);
}

// Replays the archived responses through create and then overwrites the derived fields with the
// archived ones.
std::shared_ptr<VLKAuthState> VLKAuthState::initWithCoder(const VLKArchiveReader& reader) {
    auto state = create({.authorizationResponse = reader.decodeObject<VLKAuthorizationResponse>("lastAuthorizationResponse"),
                         .tokenResponse = reader.decodeObject<VLKTokenResponse>("lastTokenResponse")});
    Hold hold(state->mutex_);
    // Replaying alone is not enough: it cannot restore an error, nor a refresh token that came
    // from an earlier response than the last one. Direct assignment also avoids notifying
    // delegates.
    state->fields_.authorizationError = reader.decodeError("authorizationError");
    state->fields_.scope = reader.decodeString("scope");
    state->fields_.refreshToken = reader.decodeString("refreshToken");
    // An archive without this flag counts as needing no forced refresh.
    state->fields_.needsTokenRefresh = reader.decodeBool("needsTokenRefresh").value_or(false);
    return state;
}

}  // namespace velk::oidc
