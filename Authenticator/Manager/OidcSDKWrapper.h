#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "OidcClient/Client/VelkOidcBrowserProtocolMAC.h"
#include "OidcClient/Client/VelkOidcConfig.h"
#include "OidcClient/Server/VelkRedirectServerConfiguration.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Url.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The OIDC client that the next browser sign-in of the process goes through: every wrapper of the process shares
// one holder, so the last initialize decides which org that is. Any thread may read and replace it.
class OidcClientHolder {
public:
    static const std::shared_ptr<OidcClientHolder>& process();

    std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC> client() const;
    void setClient(std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC> client);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC> client_;
};

class OidcSDKWrapperProtocol {
public:
    using OnError = std::function<void(EnrollmentError)>;
    using OnAuthSuccess = std::function<void(std::string accessToken, UserInfo userInfo)>;

    virtual ~OidcSDKWrapperProtocol() = default;

    // Configures a new client for the org (loginHint empty for none; needReAuth asks the org for the user's
    // credentials again), after cancelling the browser session of the previous one. On failure calls onError with
    // OIDC_SDK_CANNOT_INITIALIZE before it returns and keeps the previous client, issuer and success page.
    virtual void initialize(const platform::Url& issuerURL, const std::string& loginHint, bool needReAuth,
                            OnError onError) = 0;
    // Calls updateAppView at once, then signs the user in through the browser; later exactly one of onAuthSuccess
    // (the access token and who signed in) and onAuthError runs, once, on the main queue.
    virtual void signInWithBrowser(const Context* baseContext, OnAuthSuccess onAuthSuccess, OnError onAuthError,
                                   std::function<void()> updateAppView) = 0;
    // Ends the pending browser sign-in of the process's client, if any.
    virtual void cancelBrowserSignIn() = 0;
};

// The application's way into the OIDC client: one browser sign-in to an org with the application's fixed client,
// redirect and scopes, whose ID token is checked (issuer, audience, expiry and signature) before the access token
// and the user's identity from its claims go to the caller. Every failure is logged under "OIDC Auth" and sent as
// the usage event "oidcSignInFailure" with its reason. Nothing here logs a token or a code.
//
// Call initialize, signInWithBrowser and cancelBrowserSignIn on the main queue, where the client lives. The ID
// token's check may download the org's keys, so it runs on the verification queue; the other checks and every
// callback run on the main queue. Identity class: make with std::make_shared.
class OidcSDKWrapper : public OidcSDKWrapperProtocol, public std::enable_shared_from_this<OidcSDKWrapper> {
public:
    using ClientFactory = std::function<platform::Result<std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC>,
                                                         velk::oidc::VelkOidcError>(
        std::shared_ptr<velk::oidc::VelkOidcConfig>)>;

    static constexpr const char* kRedirectUri = "http://localhost:65112/login/callback";
    static constexpr const char* kScopes = "openid profile velk.authenticators.read velk.authenticators.manage.self";
    static constexpr std::uint16_t kRedirectPort = 65112;
    static constexpr const char* kRedirectDomainName = "localhost";
    static constexpr const char* kSuccessPath = "/quarnel-auth/success";

    static constexpr const char* idTokenEmailKey = "preferred_username";
    static constexpr const char* idTokenGivenNameKey = "given_name";
    static constexpr const char* idTokenFamilyNameKey = "family_name";
    static constexpr const char* idTokenOrgIdKey = "idp";
    static constexpr const char* idTokenSubKey = "sub";

    struct Services {
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<OidcClientHolder> sharedClient;
        // Makes the client of a configuration; by default the OIDC client itself.
        ClientFactory makeClient;
        // Where the ID token is checked (it may download the org's keys); by default a queue with a thread of
        // its own.
        std::shared_ptr<platform::DispatchQueue> verificationQueue;
        // The loopback port the browser's redirect comes back to (tests move it to a free one).
        std::uint16_t redirectPort = kRedirectPort;

        // The given logger and collector, the process's client holder, the OIDC client and a verification
        // queue with a thread of its own.
        static Services standard(std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                 std::shared_ptr<MetricsCollectorProtocol> metricsLogger);
    };

    explicit OidcSDKWrapper(Services services);

    void initialize(const platform::Url& issuerURL, const std::string& loginHint, bool needReAuth,
                    OnError onError) override;
    void signInWithBrowser(const Context* baseContext, OnAuthSuccess onAuthSuccess, OnError onAuthError,
                           std::function<void()> updateAppView) override;
    void cancelBrowserSignIn() override;

    // The claims of an ID token's decoded payload: a JSON object, or none (logged) when the bytes are not one.
    virtual std::optional<platform::json::Json> parseJWTJSONData(const platform::Bytes& data) const;
    // Whether the token library accepts the ID token for the issuer: signature with the org's published key,
    // issuer, the client identifier as audience, expiry and issue time with 180 s of leeway. A rejection is logged.
    // May download keys: never on the main queue.
    virtual bool verifyIdToken(const std::string& idToken, const std::string& issuer) const;

    const std::string& clientID() const { return clientID_; }
    // Empty until an initialize succeeds; then the org URL's text.
    std::string issuer() const;
    // The listener's settings of the next sign-in: the port, "localhost" and, once initialized, the success page.
    velk::oidc::VelkRedirectServerConfiguration serverConfig() const;

private:
    struct SignIn;

    // Checks on the main queue up to the ID token's presence, then the token's check on the verification queue.
    void handleSignInResult(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult result,
                            const std::shared_ptr<SignIn>& signIn);
    // The checks after the token's signature, on the main queue.
    void finishSignIn(const std::shared_ptr<velk::oidc::VelkOidcStateManager>& stateManager,
                      const std::string& idToken, bool verified, const std::shared_ptr<SignIn>& signIn);
    // Logs the failure, sends its usage event and reports the case.
    // The answer of a sign-in whose wrapper has gone before it ended: cancelled, on the main queue.
    static std::function<void()> abandoned(const std::shared_ptr<SignIn>& signIn);
    void fail(const SignIn& signIn, const std::optional<std::string>& logText, const std::string& reason,
              EnrollmentError error) const;

    const Services services_;
    const std::string clientID_;
    mutable std::mutex mutex_;  // guards the two fields below, which initialize writes and a sign-in reads
    std::string issuer_;
    velk::oidc::VelkRedirectServerConfiguration serverConfig_;
};

}  // namespace quarnel
