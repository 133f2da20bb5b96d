/*
 * Signs a user in through the system browser with OIDC and gives the caller an access token and
 * the user's details from the ID token. initialize has to succeed first: it puts a client in the
 * shared holder, then records the issuer and the success page. signInWithBrowser starts the flow;
 * the client's answer goes to handleSignInResult, on to the verification queue for the token
 * check, and back to the main queue, where finishSignIn reads the claims. These hops pass along
 * one SignIn with the caller's callbacks. The wrapper's mutex guards the issuer and server
 * configuration, while the holder has a lock of its own.
 */
#include "Authenticator/Manager/OidcSDKWrapper.h"

#include <algorithm>
#include <utility>

#include "Authenticator/Manager/Network/ApplicationUserAgent.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/UnvalidatedTokenPayload.h"
#include "OidcClient/Client/VelkOidc.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "Platform/AppMetadata.h"
#include "Platform/BoundCallback.h"
#include "Platform/ThreadChecks.h"
#include "VelkJWT/VelkJWTValidator.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

using velk::oidc::VelkOidcError;

constexpr const char* kOidcAuthEventName = "OIDC Auth";
constexpr std::size_t kMaximumClaimsNesting = 256;
// Handed to the token validator along with the exp and iat checks: 180 seconds, which is three
// minutes.
constexpr std::int64_t kLeewaySeconds = 180;

// Points into claims instead of copying, so the result is good only while that JSON lives
// unchanged. A missing claim and one of another type look the same: "sub": 42 gives null.
const std::string* textClaim(const platform::json::Json& claims, const char* key) {
    const auto found = claims.find(key);
    if (found == claims.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

const std::shared_ptr<OidcClientHolder>& OidcClientHolder::process() {
    static const auto& holder = platform::neverDestroyed(std::make_shared<OidcClientHolder>());
    return holder;
}

// The pointer is copied under the lock, so a caller can go on using its client after another
// thread has put a new one in the holder.
std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC> OidcClientHolder::client() const {
    std::lock_guard hold(mutex_);
    return client_;
}

void OidcClientHolder::setClient(std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC> client) {
    std::lock_guard hold(mutex_);
    client_ = std::move(client);
}

// ---------------------------------------------------------------------------------------------------------------

// One browser sign-in: its usage context and the caller's callbacks.
struct OidcSDKWrapper::SignIn {
    std::shared_ptr<Context> context;
    OnAuthSuccess onAuthSuccess;
    OnError onAuthError;
};

OidcSDKWrapper::Services OidcSDKWrapper::Services::standard(std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                                            std::shared_ptr<MetricsCollectorProtocol> metricsLogger) {
    Services services;
    services.log = std::move(log);
    services.metricsLogger = std::move(metricsLogger);
    services.sharedClient = OidcClientHolder::process();
    services.makeClient = [](std::shared_ptr<velk::oidc::VelkOidcConfig> configuration) {
        auto created = velk::oidc::VelkOidc::create(std::move(configuration));
        using Result = platform::Result<std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC>, VelkOidcError>;
        // Success and failure are repacked by hand into a result over the browser protocol, the
        // type initialize works with.
        if (created.isFailure()) return Result::failure(std::move(created).error());
        return Result::success(std::move(created).value());
    };
    // The check may download the org's keys: a thread of its own, never the shared pool.
    services.verificationQueue = platform::DispatchQueue::createWithOwnThreads("oidc.id-token-verification");
    return services;
}

// serverConfig_ reads the port from services_, so services_ must stay declared before it in the
// class: members are initialised in declaration order, whatever the order written here.
OidcSDKWrapper::OidcSDKWrapper(Services services)
    : services_(std::move(services)),
      clientID_(platform::AppMetadata::publicClientIdentifier()),
      serverConfig_(std::nullopt, services_.redirectPort, std::string(kRedirectDomainName)) {}

// Returns a copy made under the lock, as serverConfig does, so a concurrent initialize cannot
// change the value while the caller reads it.
std::string OidcSDKWrapper::issuer() const {
    std::lock_guard hold(mutex_);
    return issuer_;
}

velk::oidc::VelkRedirectServerConfiguration OidcSDKWrapper::serverConfig() const {
    std::lock_guard hold(mutex_);
    return serverConfig_;
}

// Failure is reported through onError before the call returns; success is silent. The previous
// client's browser session is cancelled before a new client is tried, so a failed attempt ends
// that sign-in too. The issuer and server configuration keep their earlier values unless the whole
// sequence succeeds.
void OidcSDKWrapper::initialize(const platform::Url& issuerURL, const std::string& loginHint, bool needReAuth,
                                OnError onError) {
    velk::oidc::VelkOidcConfig::Parameters parameters{
        {"clientId", clientID_}, {"redirectUri", kRedirectUri}, {"scopes", kScopes}};
    // An empty hint is left out altogether rather than sent as a blank parameter.
    if (!loginHint.empty()) parameters["login_hint"] = loginHint;
    // In OIDC, prompt=login asks the server to authenticate the user again even if the browser
    // still has a session.
    if (needReAuth) parameters["prompt"] = "login";
    velk::oidc::VelkOidcConfig::setUserAgent(applicationUserAgent());
    if (const auto previous = services_.sharedClient->client()) previous->cancelBrowserSession([] {});
    parameters["issuer"] = issuerURL.string();

    const auto failed = [&](const platform::Error& error) {
        VELK_LOG_ERROR(
            services_.log, kOidcAuthEventName,
            "Error initializing OIDC config or SDK " + velk::oidc::VLKErrorUtilities::debugDescription(error));
        onError(EnrollmentError::Kind::OIDC_SDK_CANNOT_INITIALIZE);
    };
    auto configuration = velk::oidc::VelkOidcConfig::initWith(parameters);
    if (configuration.isFailure()) return failed(configuration.error());
    auto client = services_.makeClient(std::move(configuration).value());
    if (client.isFailure()) return failed(client.error());

    services_.sharedClient->setClient(std::move(client).value());
    // A successful result can still carry a null pointer, so the holder is read back before the
    // issuer is recorded.
    if (!services_.sharedClient->client()) {
        VELK_LOG_ERROR(services_.log, kOidcAuthEventName, "OIDC SDK still nil after initialization");
        onError(EnrollmentError::Kind::OIDC_SDK_CANNOT_INITIALIZE);
        return;
    }
    // The lock is taken only after the last onError call, so a callback that asks for issuer()
    // does not run into it. Reaching this point means a client is in place for the issuer recorded
    // here.
    std::lock_guard hold(mutex_);
    issuer_ = issuerURL.string();
    serverConfig_.successRedirectURL = issuerURL.appendingPathComponent(kSuccessPath);
}

void OidcSDKWrapper::signInWithBrowser(const Context* baseContext, OnAuthSuccess onAuthSuccess, OnError onAuthError,
                                       std::function<void()> updateAppView) {
    updateAppView();
    // The callbacks move into one shared object because several closures need them: the client's
    // callback, the two queue hops and the abandoned fallback of each.
    auto signIn = std::make_shared<SignIn>(SignIn{std::make_shared<Context>(ScenarioName::signInWithBrowser, baseContext),
                                                  std::move(onAuthSuccess), std::move(onAuthError)});
    // The local pointer keeps this client alive through the call even if initialize replaces the
    // one in the holder. It is null while no client has been set.
    const auto client = services_.sharedClient->client();
    if (!client) {
        // The caller is already showing "finish in your browser": it must hear that no browser will open.
        const std::string text = "No OIDC SDK to sign in with";
        fail(*signIn, text, text, EnrollmentError::Kind::OIDC_SDK_CANNOT_INITIALIZE);
        return;
    }
    // The client calls back exactly once, which may be long after (the user takes their time in the browser): the
    // wait holds the wrapper weakly, and a sign-in whose wrapper has gone is answered as cancelled.
    client->signInWithBrowser(
        serverConfig(),
        platform::bindToOwnerOr(
            weak_from_this(),
            [signIn](OidcSDKWrapper& self, velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult result) {
                self.handleSignInResult(std::move(result), signIn);
            },
            abandoned(signIn)));
}

// Only asks the client to end its session and calls neither of the sign-in's callbacks itself; the
// pending signInWithBrowser callback delivers the outcome. Without a client it does nothing.
void OidcSDKWrapper::cancelBrowserSignIn() {
    if (const auto client = services_.sharedClient->client()) client->cancelBrowserSession([] {});
}

// Each failure found here ends in one call to fail and a return. Only a result with both a state
// manager and an ID token goes on to verification.
void OidcSDKWrapper::handleSignInResult(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult result,
                                        const std::shared_ptr<SignIn>& signIn) {
    using Kind = EnrollmentError::Kind;
    if (const auto* error = result.ifError()) {
        const auto text = [&](const char* prefix) {
            return prefix + velk::oidc::VLKErrorUtilities::debugDescription(*error) + " Description: " +
                   error->description();
        };
        switch (error->kind()) {
            case VelkOidcError::Kind::userCancelledAuthorizationFlow:
                // Passing no log text keeps a user's own cancel out of the error log, while fail
                // still sends the usage event.
                return fail(*signIn, std::nullopt, "Oidc user cancelled", Kind::OIDC_USER_CANCELLED);
            // Shares only its usage reason with a cancel: it is also logged, and the caller gets
            // OIDC_ERROR instead of OIDC_USER_CANCELLED.
            case VelkOidcError::Kind::unableToOpenBrowser:
                // The same reason as a cancel, kept as the usage reports have always counted it.
                return fail(*signIn, text("Error opening system browser, Error: "), "Oidc user cancelled",
                            Kind::OIDC_ERROR);
            default:
                return fail(*signIn, text("Oidc auth error occurred, Error: "), error->description(),
                            Kind::OIDC_ERROR);
        }
    }
    // The absence of an error does not guarantee a state manager, so the pointer is tested before
    // use.
    const auto stateManager = result.value();
    if (!stateManager) {
        const std::string text = "Error getting Oidc SDK state manager";
        return fail(*signIn, text, text, Kind::OIDC_ERROR);
    }
    const auto idToken = stateManager->idToken();
    if (!idToken) {
        const std::string text = "Error retrieving idToken after signin";
        return fail(*signIn, text, text, Kind::OIDC_ERROR);
    }
    // The issuer is read now and travels with the block, so a later initialize for another org
    // does not change what this token is checked against.
    services_.verificationQueue->async(platform::bindToOwnerOr(
        weak_from_this(),
        [stateManager, idToken = *idToken, issuer = issuer(), signIn](OidcSDKWrapper& self) {
            const bool verified = self.verifyIdToken(idToken, issuer);
            // Goes back to the main queue so that finishSignIn and the caller's callbacks run
            // there. The wrapper is bound weakly again because it may go away between the two
            // queues.
            platform::DispatchQueue::main()->async(platform::bindToOwnerOr(
                self.weak_from_this(),
                [stateManager, idToken, verified, signIn](OidcSDKWrapper& wrapper) {
                    wrapper.finishSignIn(stateManager, idToken, verified, signIn);
                },
                abandoned(signIn)));
        },
        abandoned(signIn)));
}

// Calls exactly one of the caller's callbacks: a failed check returns through failWith, and
// onAuthSuccess comes after the last check. The verified flag is tested before the token is read,
// so that claims from a token that failed verification never reach the caller.
void OidcSDKWrapper::finishSignIn(const std::shared_ptr<velk::oidc::VelkOidcStateManager>& stateManager,
                                  const std::string& idToken, bool verified, const std::shared_ptr<SignIn>& signIn) {
    using Kind = EnrollmentError::Kind;
    const auto failWith = [&](const std::string& text, Kind kind) { fail(*signIn, text, text, kind); };
    if (!verified) return failWith("Failure to verify id token", Kind::OIDC_ID_TOKEN_PAYLOAD_INVALID);
    // A signed JWT is header.payload.signature, three parts and so two dots. A text like "a.b" has
    // one dot, and an encrypted token of five parts has four; both are refused.
    if (std::count(idToken.begin(), idToken.end(), '.') != 2) {
        return failWith("idToken does not appear to be a valid jwt", Kind::OIDC_ID_TOKEN_PAYLOAD_INVALID);
    }
    // Verified above; read here for the user's names.
    const auto payload = unvalidatedTokenPayload(idToken, 3, PayloadDecoding::skippingUnknownCharacters);
    if (!payload) return failWith("Error decoding idToken", Kind::OIDC_ERROR);
    const auto claims = parseJWTJSONData(*payload);
    if (!claims) return failWith("Unable to parse OIDC IDToken data", Kind::OIDC_ERROR);

    const auto* givenName = textClaim(*claims, idTokenGivenNameKey);
    const auto* email = textClaim(*claims, idTokenEmailKey);
    const auto* orgId = textClaim(*claims, idTokenOrgIdKey);
    const auto* userId = textClaim(*claims, idTokenSubKey);
    // These four claims are required, while the family name below is optional. The pointers look
    // into claims, which must therefore stay in place until UserInfo has been built.
    if (!givenName || !email || !orgId || !userId) {
        return failWith("Required user info could not be retrieved from idToken", Kind::OIDC_ERROR);
    }
    const auto accessToken = stateManager->accessToken();
    if (!accessToken) return failWith("Error retrieving access token", Kind::OIDC_ERROR);

    // Given name "A" with family name "B" gives "A B"; without a family name the result is just
    // "A", with no trailing space.
    std::string name = *givenName;
    if (const auto* familyName = textClaim(*claims, idTokenFamilyNameKey)) name += " " + *familyName;
    signIn->onAuthSuccess(*accessToken, UserInfo{std::move(name), *email, *orgId, *userId});
}

// Makes the fallback that runs when the wrapper has gone. It captures the SignIn and not this, so
// it works after the wrapper's destruction; for the same reason it can neither log nor send a
// usage event, as fail does. It may run on the verification queue, so it moves to the main queue
// before calling back.
std::function<void()> OidcSDKWrapper::abandoned(const std::shared_ptr<SignIn>& signIn) {
    return [signIn] {
        platform::DispatchQueue::main()->async(
            [signIn] { signIn->onAuthError(EnrollmentError::Kind::OIDC_USER_CANCELLED); });
    };
}

// The common end of a failed sign-in while the wrapper lives. logText goes to the log and reason
// to the usage event, and they may differ: for a general OIDC error the log gets the debug
// description and the event only the plain one. The callback comes last, so the failure is already
// recorded when the caller reacts.
void OidcSDKWrapper::fail(const SignIn& signIn, const std::optional<std::string>& logText, const std::string& reason,
                          EnrollmentError error) const {
    if (logText) VELK_LOG_ERROR(services_.log, kOidcAuthEventName, *logText);
    services_.metricsLogger->trackEvent(UsageEventName::oidcSignInFailure, "error", {{"oidcFailureReason", reason}},
                                        signIn.context.get());
    signIn.onAuthError(std::move(error));
}

std::optional<platform::json::Json> OidcSDKWrapper::parseJWTJSONData(const platform::Bytes& data) const {
    const auto text = platform::stringFromBytes(data);
    std::optional<platform::json::Json> claims;
    try {
        // Depth is checked on the raw text, before parse builds a tree from it. Throwing here lets
        // the catch below log this case in the same way as malformed JSON.
        if (!platform::json::nestingWithin(text, kMaximumClaimsNesting)) {
            throw platform::json::DecodingError("nested too deeply");
        }
        claims = platform::json::parse(text);
    } catch (const std::exception& error) {
        VELK_LOG_ERROR(services_.log, kOidcAuthEventName,
                       std::string("IdToken json serialization failed ") + error.what());
        return std::nullopt;
    }
    // A payload such as [1] is valid JSON but has no named claims to look up, so it is logged
    // separately and refused.
    if (!claims->is_object()) {
        VELK_LOG_ERROR(services_.log, kOidcAuthEventName, "Error parsing IdToken into fields");
        return std::nullopt;
    }
    return claims;
}

// The validator may have to download keys, so the thread must be one that may wait for the
// network; handleSignInResult calls this on the verification queue for that reason.
bool OidcSDKWrapper::verifyIdToken(const std::string& idToken, const std::string& issuer) const {
    platform::assertNetworkWaitAllowed();
    // The issuer is the org URL recorded by initialize and the audience is this application's
    // client identifier, so a token from another org or for another application does not pass.
    const velk::jwt::VelkJWTValidator validator(platform::ValueDictionary{{"issuer", platform::Value(issuer)},
                                                                          {"audience", platform::Value(clientID_)},
                                                                          {"exp", platform::Value(true)},
                                                                          {"iat", platform::Value(true)},
                                                                          {"leeway", platform::Value(kLeewaySeconds)}});
    try {
        return validator.isValid(idToken);
    } catch (const std::exception& error) {
        // An exception counts as not verified. The cast only picks the text to log: a platform
        // error supplies description(), another exception what().
        const auto* platformError = dynamic_cast<const platform::Error*>(&error);
        VELK_LOG_ERROR(services_.log, kOidcAuthEventName, platformError ? platformError->description() : error.what());
        return false;
    }
}

}  // namespace quarnel
