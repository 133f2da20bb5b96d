#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OidcClient/Client/VelkNetworkRequestCustomizationDelegate.h"
#include "OidcClient/Core/VLKAuthorizationResponse.h"
#include "OidcClient/Core/VLKAuthorizationSession.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKRegistrationResponse.h"
#include "OidcClient/Core/VLKTokenResponse.h"
#include "Platform/Date.h"
#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/Result.h"

namespace velk::oidc {

class VLKAuthState;

class VLKAuthStateChangeDelegate {
public:
    virtual ~VLKAuthStateChangeDelegate() = default;
    virtual void didChangeState(VLKAuthState& state) = 0;
};

class VLKAuthStateErrorDelegate {
public:
    virtual ~VLKAuthStateErrorDelegate() = default;
    // The server refused the grant: the state's tokens are no longer valid.
    virtual void didEncounterAuthorizationError(VLKAuthState& state, const platform::Error& error) = 0;
    // A refresh failed for another reason (network, server, ID-token check); the state is unchanged.
    virtual void didEncounterTransientError(VLKAuthState& /*state*/, const platform::Error& /*error*/) {}
};

// One action waiting for fresh tokens, and the queue it runs on.
struct VLKAuthStatePendingAction {
    using Action = std::function<void(std::optional<std::string> accessToken, std::optional<std::string> idToken,
                                      std::optional<platform::Error> error)>;

    Action action;
    std::shared_ptr<platform::DispatchQueue> dispatchQueue;
};

// What a sign-in has earned: the last authorization, token and registration responses, the refresh token and the
// granted scope, or the authorization error that invalidated them. Refreshes the tokens for actions that need
// fresh ones, one refresh at a time.
//
// Updates are expected on the main queue, where token answers arrive; every field is guarded, because actions
// read the tokens on their own queues. No lock is held while a delegate, an action or the network runs.
class VLKAuthState : public std::enable_shared_from_this<VLKAuthState> {
public:
    static constexpr const char* kClassName = "VLKAuthState";

    using Delegate = std::shared_ptr<VelkNetworkRequestCustomizationDelegate>;
    using Action = VLKAuthStatePendingAction::Action;
    using SignInCallback = std::function<void(platform::Result<std::shared_ptr<VLKAuthState>>)>;

    struct Parts {
        std::optional<VLKAuthorizationResponse> authorizationResponse = std::nullopt;
        std::optional<VLKTokenResponse> tokenResponse = std::nullopt;
        std::optional<VLKRegistrationResponse> registrationResponse = std::nullopt;
        // Held weakly.
        Delegate delegate = nullptr;
        // None: a VLKDefaultTokenValidator.
        std::shared_ptr<const VLKTokenValidator> validator = nullptr;
        // Judges freshness; lives as long as the state.
        const platform::Clock* clock = nullptr;
    };

    // Applies the registration, the authorization and the token response, in this order.
    [[nodiscard]] static std::shared_ptr<VLKAuthState> create(Parts parts);

    // Presents the request; on a "code" answer exchanges the code (with the given delegate and validator) and calls
    // back with a new state of its own (default validator, no delegate). Any other response type gives a state of
    // the authorization response alone. Returns the pending session at once. Call on the main queue.
    [[nodiscard]] static std::shared_ptr<VLKAuthorizationSession> authStateByPresentingAuthorizationRequest(
        VLKAuthorizationRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent, Delegate delegate,
        std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback);
    // The same in the system browser, without a delegate and with a default validator.
    [[nodiscard]] static std::shared_ptr<VLKAuthorizationSession> authStateByPresentingAuthorizationRequest(
        VLKAuthorizationRequest request, SignInCallback callback);

    // None while an authorization error is recorded; otherwise the token response's value, or the authorization
    // response's when there is no token response.
    [[nodiscard]] std::optional<std::string> accessToken() const;
    [[nodiscard]] std::optional<std::string> tokenType() const;
    [[nodiscard]] std::optional<platform::Date> accessTokenExpirationDate() const;
    [[nodiscard]] std::optional<std::string> idToken() const;
    // No authorization error, and an access, ID or refresh token.
    [[nodiscard]] bool isAuthorized() const;

    [[nodiscard]] std::optional<std::string> refreshToken() const;
    [[nodiscard]] std::optional<std::string> scope() const;
    [[nodiscard]] std::optional<VLKAuthorizationResponse> lastAuthorizationResponse() const;
    [[nodiscard]] std::optional<VLKTokenResponse> lastTokenResponse() const;
    [[nodiscard]] std::optional<VLKRegistrationResponse> lastRegistrationResponse() const;
    [[nodiscard]] std::optional<platform::Error> authorizationError() const;
    [[nodiscard]] bool needsTokenRefresh() const;

    // Records it and clears everything the registration makes stale.
    void updateWithRegistrationResponse(const VLKRegistrationResponse& response);
    // An error of the OAuth authorization domain is recorded as the authorization error; a response replaces the
    // last one and clears the token response, the refresh token and the error.
    void updateWithAuthorizationResponse(const std::optional<VLKAuthorizationResponse>& response,
                                         const std::optional<platform::Error>& error);
    // An error of the OAuth token domain is recorded as the authorization error; a response becomes the last token
    // response and replaces the scope and refresh token it carries.
    void updateWithTokenResponse(const std::optional<VLKTokenResponse>& response,
                                 const std::optional<platform::Error>& error);
    void updateWithAuthorizationError(const platform::Error& error);

    // Throws VLKProgrammingError without a refresh token.
    [[nodiscard]] VLKTokenRequest tokenRefreshRequest() const;
    [[nodiscard]] VLKTokenRequest tokenRefreshRequestWithAdditionalParameters(
        std::optional<std::map<std::string, std::string>> additionalParameters) const;

    void setNeedsTokenRefresh();
    // Not when a refresh is asked for; else while the access token lives more than 60 seconds more (or, without
    // an expiry, while there is one).
    [[nodiscard]] bool isTokenFresh() const;

    // Runs the action on the queue (the main queue unless given) with fresh tokens, refreshing first when they are
    // not fresh; actions that ask while a refresh runs wait for it and get its result.
    void performActionWithFreshTokens(Action action);
    void performActionWithFreshTokens(Action action,
                                      std::optional<std::map<std::string, std::string>> additionalRefreshParameters);
    void performActionWithFreshTokens(Action action,
                                      std::optional<std::map<std::string, std::string>> additionalRefreshParameters,
                                      std::shared_ptr<platform::DispatchQueue> dispatchQueue);

    [[nodiscard]] Delegate delegate() const;
    void setDelegate(const Delegate& delegate);
    [[nodiscard]] std::shared_ptr<const VLKTokenValidator> validator() const;
    void setValidator(std::shared_ptr<const VLKTokenValidator> validator);
    [[nodiscard]] std::shared_ptr<VLKAuthStateChangeDelegate> stateChangeDelegate() const;
    void setStateChangeDelegate(const std::shared_ptr<VLKAuthStateChangeDelegate>& delegate);
    [[nodiscard]] std::shared_ptr<VLKAuthStateErrorDelegate> errorDelegate() const;
    void setErrorDelegate(const std::shared_ptr<VLKAuthStateErrorDelegate>& delegate);

    // The refresh, access and ID tokens are redacted.
    [[nodiscard]] std::string description() const;

    // The two responses, the scope, the refresh token, the refresh flag and the authorization error (its domain
    // and code only); no registration response, delegates, validator or pending actions.
    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::shared_ptr<VLKAuthState> initWithCoder(const VLKArchiveReader& reader);

    VLKAuthState(const VLKAuthState&) = delete;
    VLKAuthState& operator=(const VLKAuthState&) = delete;

private:
    struct PrivateTag {};

public:
    VLKAuthState(PrivateTag, const platform::Clock& clock);

private:
    // The fields updates change, read together under the lock.
    struct Fields {
        bool needsTokenRefresh = false;
        std::optional<std::string> refreshToken;
        std::optional<std::string> scope;
        std::optional<VLKAuthorizationResponse> lastAuthorizationResponse;
        std::optional<VLKTokenResponse> lastTokenResponse;
        std::optional<VLKRegistrationResponse> lastRegistrationResponse;
        std::optional<platform::Error> authorizationError;
        std::weak_ptr<VelkNetworkRequestCustomizationDelegate> delegate;
        std::shared_ptr<const VLKTokenValidator> validator;
        std::weak_ptr<VLKAuthStateChangeDelegate> stateChangeDelegate;
        std::weak_ptr<VLKAuthStateErrorDelegate> errorDelegate;
    };

    void didChangeState();
    void finishRefresh(platform::Result<VLKTokenResponse> result);

    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    Fields fields_;  // guarded by mutex_

    std::mutex pendingActionsSyncObject_;
    // Present exactly while a refresh runs.
    std::optional<std::vector<VLKAuthStatePendingAction>> pendingActions_;  // guarded by pendingActionsSyncObject_
};

}  // namespace velk::oidc
