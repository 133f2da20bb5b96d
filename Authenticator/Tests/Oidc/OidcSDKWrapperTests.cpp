// The OIDC wrapper over a client whose answers the test decides, with ID tokens that PyJWT signs and a key set the
// token library downloads from a Python peer.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Network/ApplicationUserAgent.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Tests/Oidc/OidcTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "OidcClient/Client/VelkUserAgent.h"
#include "Platform/AppMetadata.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using velk::jwt::testing::Json;
using velk::jwt::testing::JwksPeer;
using velk::oidc::VelkOidcError;
using Kind = EnrollmentError::Kind;

// Tests OidcSDKWrapper without a browser: the wrapper's client factory returns a scripted client,
// and the test hands that client the sign-in result to deliver. A Python peer signs the ID tokens
// and publishes the issuer's key, so the verification of the tokens is real. Most sign-in tests go
// through signIn, which installs the main queue, initializes a wrapper, starts the sign-in,
// answers it and pumps the run loop until an outcome is there. The fixture keeps the log, the
// metrics, the clients and a journal of their calls, and the tests read the results from these.
constexpr const char* kSignInAccessToken = "at-7f3e-secret";

// Whole seconds, as orgs write token times.
std::int64_t nowInSeconds() {
    return static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970());
}

// What the caller of one sign-in saw. Success and error callbacks both add to calls, so 1 means
// answered exactly once. As onMainThread starts out true, it says something only together with
// calls above 0.
struct SignInOutcome {
    std::optional<std::string> accessToken;
    std::optional<UserInfo> userInfo;
    std::optional<Kind> error;
    int calls = 0;
    bool onMainThread = true;
};

class OidcSDKWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = &peerResource_->peer;
        issuer_ = peerResource_->issuer;
    }
    // The peer is shared by the whole suite, so it is shut down here and not after each test.
    static void TearDownTestSuite() { peerResource_.reset(); }

    // Builds a wrapper on the fixture's recorders, read at the time of the call: a test that swaps
    // metrics_ has to do so before this. The redirect port is left unset, which leaves the wrapper
    // on its default.
    std::shared_ptr<OidcSDKWrapper> makeWrapper() {
        OidcSDKWrapper::Services services;
        services.log = log_;
        services.metricsLogger = metrics_;
        services.sharedClient = holder_;
        services.makeClient = [this](std::shared_ptr<velk::oidc::VelkOidcConfig> configuration) {
            // The journal and the configuration are recorded before the failure switch is looked
            // at, so a failed attempt leaves its traces too.
            journal_->push_back("make");
            configurations_.push_back(configuration);
            using Result = platform::Result<std::shared_ptr<velk::oidc::VelkOidcBrowserProtocolMAC>, VelkOidcError>;
            if (failNextClient_) {
                // Works once: the attempt after the failed one gets a client again without the
                // test resetting anything.
                failNextClient_ = false;
                return Result::failure(VelkOidcError(VelkOidcError::Kind::missingConfigurationValues));
            }
            // The client writes to the same journal, so its "cancel" entries can be ordered
            // against the "make" entries of the factory.
            clients_.push_back(std::make_shared<ScriptedOidcClient>(journal_));
            return Result::success(clients_.back());
        };
        // The check may download the issuer's keys: never on the shared pool.
        services.verificationQueue = platform::DispatchQueue::createWithOwnThreads("test.verification");
        return std::make_shared<OidcSDKWrapper>(std::move(services));
    }

    // The claims of a good ID token for the issuer.
    Json claims(const std::string& issuer) const {
        const auto now = nowInSeconds();
        // Issued 10 seconds ago and valid for another 600, so small clock differences do not
        // matter. The name comes from the given and family names, the e-mail from
        // preferred_username, the org id from idp and the user id from sub.
        return {{"iss", issuer},
                {"aud", platform::AppMetadata::publicClientIdentifier()},
                {"sub", "00u-ada"},
                {"iat", now - 10},
                {"exp", now + 600},
                {"given_name", "Ada"},
                {"family_name", "Lovelace"},
                {"preferred_username", "ada@acme.example"},
                {"idp", "00o-acme"}};
    }

    // An initialized wrapper whose sign-in is answered with the result; the outcome once the main queue is quiet.
    // The test thread is the main queue while a sign-in runs (and only then: the peer's control calls block).
    SignInOutcome signIn(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult result, bool initialize = true) {
        platform::MainQueue::setExecutor(runLoop_);
        // A scope guard: a shared_ptr built from nullptr and a deleter still runs the deleter when
        // it goes. The main queue is thus released on each way out, and after the wrapper, which
        // is declared later.
        const std::shared_ptr<void> leaveMainQueue(nullptr, [](void*) { platform::MainQueue::setExecutor(nullptr); });
        auto wrapper = makeWrapper();
        if (initialize) wrapper->initialize(velk::jwt::testing::url(issuer_), "", false, [](EnrollmentError) {});
        SignInOutcome outcome;
        int viewUpdates = 0;
        const auto record = [&outcome] {
            ++outcome.calls;
            // Once an answer has come on another thread the flag stays false, whatever later
            // answers do.
            outcome.onMainThread = outcome.onMainThread && platform::MainQueue::isMainThread();
        };
        wrapper->signInWithBrowser(
            nullptr,
            [&](std::string accessToken, UserInfo userInfo) {
                record();
                outcome.accessToken = std::move(accessToken);
                outcome.userInfo = std::move(userInfo);
            },
            [&](EnrollmentError error) {
                record();
                outcome.error = error.kind();
            },
            [&] { ++viewUpdates; });
        // The view update has to come during the call itself, before the client has answered, and
        // also when there is no client at all.
        EXPECT_EQ(viewUpdates, 1);
        // Without a client, or when the wrapper did not start a sign-in on it, there is nothing to
        // answer, and the result passed in goes unused.
        if (!clients_.empty() && !clients_.back()->signIns.empty()) {
            clients_.back()->answerLastSignIn(std::move(result));
        }
        // The token is verified on the wrapper's own queue and may need a key download, so the
        // answer can take a while. After 30 seconds the outcome is returned with calls at 0.
        runLoop_->runUntil([&] { return outcome.calls > 0; }, std::chrono::seconds(30));
        // Gives a second answer that is already queued the chance to arrive, so that a check for
        // one call means something.
        runLoop_->runPending();
        return outcome;
    }

    SignInOutcome signInWithIdToken(const std::string& idToken) {
        // The state judges the token at the time it was made, so only the wrapper's own checks decide.
        return signIn(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult::success(
            signedInState(kSignInAccessToken, idToken, tokenClock_)));
    }

    // The oidcFailureReason of the newest event, or "no event" if nothing was recorded. On the way
    // it checks the name, type and scenario that each failure event must have.
    std::string reasonOfLastEvent() const {
        const auto events = metrics_->events();
        if (events.empty()) return "no event";
        EXPECT_EQ(events.back().name, "oidcSignInFailure");
        EXPECT_EQ(events.back().type, "error");
        EXPECT_EQ(events.back().contextProperties.at("scenario"), "signInWithBrowser");
        return events.back().properties.at("oidcFailureReason");
    }

    // The newest message, checked to be filed under "OIDC Auth". It is empty when nothing was
    // logged, so callers use value_or before searching in it.
    std::optional<std::string> lastLogLine() const {
        const auto entries = log_->entries();
        if (entries.empty()) return std::nullopt;
        EXPECT_EQ(entries.back().eventName, "OIDC Auth");
        return entries.back().message;
    }

    // An org that publishes the key "org"; "stranger" has the same key id but is another key.
    struct OrgPeer {
        // Declared first because the issuer and the stranger key are both made by calling it.
        JwksPeer peer;
        std::string issuer = peer.serveIssuer("org", {peer.makeKey("org", "org-key-1")});
        // Made after the issuer's key set and not published in it. With the shared id a verifier
        // picks the published key for a stranger's token, so the signature fails instead of the
        // key lookup.
        Json stranger = peer.makeKey("stranger", "org-key-1");
    };
    static inline quarnel::testsupport::SuiteResource<OrgPeer> peerResource_{[] { return std::make_unique<OrgPeer>(); }};

    quarnel::testsupport::PrivateXdgHome home_;
    velk::jwt::testing::InMemoryKeychain keychain_;  // where the token library caches the org's keys
    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    JwksPeer* peer_ = nullptr;
    std::string issuer_;
    // Stands 300 seconds in the past. A token that expired 200 seconds ago still has 100 seconds
    // left on this clock, so the signed-in state hands it out and the wrapper's verification has
    // to refuse it.
    quarnel::testsupport::ManualClock tokenClock_{platform::Date::now().addingTimeInterval(-300)};
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<OidcClientHolder> holder_ = std::make_shared<OidcClientHolder>();
    // Shared by the factory and the clients, giving one sequence of events across them.
    std::shared_ptr<std::vector<std::string>> journal_ = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<velk::oidc::VelkOidcConfig>> configurations_;
    // Keeps the scripted clients alive beyond the wrapper that asked for them, so a test can still
    // answer through them. The newest is at the back.
    std::vector<std::shared_ptr<ScriptedOidcClient>> clients_;
    bool failNextClient_ = false;
};

TEST_F(OidcSDKWrapperTest, InitializeConfiguresTheApplicationsClientForTheOrg) {
    struct Case {
        const char* name;
        std::string loginHint;
        bool needReAuth;
        std::map<std::string, std::string> additional;
    };
    const Case cases[] = {
        {"plain", "", false, {}},
        {"hint", "ada@acme.example", false, {{"login_hint", "ada@acme.example"}}},
        {"re-authentication", "", true, {{"prompt", "login"}}},
        {"both", "ada@acme.example", true, {{"login_hint", "ada@acme.example"}, {"prompt", "login"}}},
    };
    for (const auto& c : cases) {
        // The factory appends on each initialize, so without this the size check below would fail
        // from the second case on.
        configurations_.clear();
        bool failed = false;
        makeWrapper()->initialize(velk::jwt::testing::url("https://acme.example.com"), c.loginHint, c.needReAuth,
                                  [&](EnrollmentError) { failed = true; });
        ASSERT_FALSE(failed) << c.name;
        ASSERT_EQ(configurations_.size(), 1u);
        // The wrapper was a temporary and is gone by now. The configuration survives because the
        // fixture's list shares its ownership.
        const auto& configuration = *configurations_.front();
        EXPECT_EQ(configuration.clientId(), platform::AppMetadata::publicClientIdentifier());
        EXPECT_EQ(configuration.issuer(), "https://acme.example.com");
        EXPECT_EQ(configuration.redirectUri().string(), "http://localhost:65112/login/callback");
        EXPECT_EQ(configuration.scopes(), "openid profile velk.authenticators.read velk.authenticators.manage.self");
        // Absent parameters count the same as an empty map, so the plain case passes with either.
        EXPECT_EQ(configuration.additionalParams().value_or(std::map<std::string, std::string>{}), c.additional)
            << c.name;
    }
    EXPECT_EQ(velk::oidc::VelkUserAgent::userAgentHeaderValue(), applicationUserAgent());
}

TEST_F(OidcSDKWrapperTest, ASecondInitializeCancelsTheFirstSessionAndAFailedOneKeepsTheFirstClient) {
    auto wrapper = makeWrapper();
    std::vector<Kind> errors;
    const auto onError = [&](EnrollmentError error) { errors.push_back(error.kind()); };

    wrapper->initialize(velk::jwt::testing::url("https://acme.example.com"), "", false, onError);
    EXPECT_EQ(wrapper->serverConfig().successRedirectURL->string(), "https://acme.example.com/quarnel-auth/success");
    EXPECT_EQ(wrapper->serverConfig().port, 65112);
    EXPECT_EQ(wrapper->serverConfig().domainName, "localhost");

    wrapper->initialize(velk::jwt::testing::url("https://beta.example.com/"), "", false, onError);
    // The "cancel" stands between the two "make" entries: the running session is ended before its
    // replacement is created.
    EXPECT_EQ(*journal_, (std::vector<std::string>{"make", "cancel", "make"}));
    EXPECT_EQ(holder_->client(), clients_.at(1));
    // The issuer keeps the trailing slash it was given. The success URL checked further down has a
    // single slash between host and path all the same.
    EXPECT_EQ(wrapper->issuer(), "https://beta.example.com/");

    failNextClient_ = true;
    wrapper->initialize(velk::jwt::testing::url("https://gamma.example.com"), "", false, onError);
    // The list is shared by all three initialize calls, so one entry also shows that the first two
    // reported no error.
    EXPECT_EQ(errors, (std::vector<Kind>{Kind::OIDC_SDK_CANNOT_INITIALIZE}));
    EXPECT_EQ(clients_.at(1)->cancels, 1) << "the previous session is cancelled before the new client is made";
    // After the failure the client, the issuer and the success URL still belong to beta, so they
    // stay consistent with one another. Just beta's running session was cancelled.
    EXPECT_EQ(holder_->client(), clients_.at(1));
    EXPECT_EQ(wrapper->issuer(), "https://beta.example.com/");
    EXPECT_EQ(wrapper->serverConfig().successRedirectURL->string(), "https://beta.example.com/quarnel-auth/success");
    EXPECT_EQ(lastLogLine().value_or("").rfind("Error initializing OIDC config or SDK ", 0), 0u);
}

TEST_F(OidcSDKWrapperTest, ASignInWithoutClientFailsInsteadOfWaitingForever) {
    // This result is never delivered, as there is no client to deliver it. It would have given
    // OIDC_USER_CANCELLED, so the different kind expected below shows that the wrapper answered by
    // itself.
    const auto outcome = signIn(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult::failure(
                                    VelkOidcError(VelkOidcError::Kind::userCancelledAuthorizationFlow)),
                                /*initialize=*/false);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, Kind::OIDC_SDK_CANNOT_INITIALIZE);
    EXPECT_EQ(reasonOfLastEvent(), "No OIDC SDK to sign in with");
    // Signing in does not create a client on demand; initialize has to come first.
    EXPECT_TRUE(clients_.empty());
}

// The browser's wait does not keep the wrapper: once its owner lets it go, the client's answer (here a failure that
// would be reported as OIDC_ERROR) reaches the caller once, as a cancelled sign-in, and nothing is reported.
TEST_F(OidcSDKWrapperTest, ASignInWhoseWrapperHasGoneIsAnsweredAsCancelledOnce) {
    // Repeats the setup of signIn because that helper keeps its wrapper until the answer is in,
    // and here the wrapper has to go earlier.
    platform::MainQueue::setExecutor(runLoop_);
    const std::shared_ptr<void> leaveMainQueue(nullptr, [](void*) { platform::MainQueue::setExecutor(nullptr); });
    auto wrapper = makeWrapper();
    wrapper->initialize(velk::jwt::testing::url(issuer_), "", false, [](EnrollmentError) {});
    SignInOutcome outcome;
    wrapper->signInWithBrowser(
        nullptr, [&](std::string, UserInfo) { ++outcome.calls; },
        [&](EnrollmentError error) {
            ++outcome.calls;
            outcome.error = error.kind();
        },
        [] {});
    const std::weak_ptr<OidcSDKWrapper> watch = wrapper;
    wrapper.reset();
    // Shows that neither the waiting client nor a queued task holds a strong reference. If one
    // did, the wrapper would outlive its owner and report the failure below as an ordinary one.
    EXPECT_TRUE(watch.expired());

    clients_.back()->answerLastSignIn(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult::failure(
        VelkOidcError(VelkOidcError::Kind::unableToOpenBrowser)));
    runLoop_->runPending();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, Kind::OIDC_USER_CANCELLED);
    EXPECT_TRUE(metrics_->events().empty());
}

TEST_F(OidcSDKWrapperTest, TheClientsFailuresAreReportedWithTheirReasons) {
    using Result = velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult;
    struct Case {
        const char* name;
        Result result;
        Kind expected;
        std::string reason;
        std::optional<std::string> logStart;  // none: nothing logged
    };
    // Kept in a variable because the expected reason is the error's own description.
    const auto authorization = VelkOidcError::authorization("access_denied", std::string("The user said no"));
    const Case cases[] = {
        {"cancel", Result::failure(VelkOidcError(VelkOidcError::Kind::userCancelledAuthorizationFlow)),
         Kind::OIDC_USER_CANCELLED, "Oidc user cancelled", std::nullopt},
        {"no browser", Result::failure(VelkOidcError(VelkOidcError::Kind::unableToOpenBrowser)), Kind::OIDC_ERROR,
         "Oidc user cancelled", "Error opening system browser, Error: "},
        {"org refused", Result::failure(authorization), Kind::OIDC_ERROR, authorization.description(),
         "Oidc auth error occurred, Error: "},
        {"no state", Result::success(nullptr), Kind::OIDC_ERROR, "Error getting Oidc SDK state manager",
         "Error getting Oidc SDK state manager"},
        {"no ID token", Result::success(signedInState(kSignInAccessToken, std::nullopt)), Kind::OIDC_ERROR,
         "Error retrieving idToken after signin", "Error retrieving idToken after signin"},
    };
    for (const auto& c : cases) {
        // Empties the log so that a silent case can be told from one that logged. The metrics need
        // no reset, since just the newest event is read.
        log_->clear();
        const auto outcome = signIn(c.result);
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_TRUE(outcome.onMainThread) << c.name;
        EXPECT_EQ(outcome.error, c.expected) << c.name;
        EXPECT_EQ(reasonOfLastEvent(), c.reason) << c.name;
        if (c.logStart) {
            EXPECT_EQ(lastLogLine().value_or("").rfind(*c.logStart, 0), 0u) << c.name;
        } else {
            // A cancelled sign-in is the user's choice: it is recorded as an event, but nothing is
            // written to the log.
            EXPECT_EQ(log_->count(), 0u) << c.name;
        }
    }
}

TEST_F(OidcSDKWrapperTest, AnIdTokenTheTokenLibraryRefusesIsAnInvalidPayload) {
    const auto goodClaims = claims(issuer_);
    struct Case {
        const char* name;
        Json claims;
        std::string key;
    };
    const auto now = nowInSeconds();
    // Each case departs from a good token in one point, so the refusal can be traced to it. Expiry
    // 200 seconds ago is refused here while 100 seconds ago is accepted in the next test, so the
    // leeway lies between the two.
    const Case cases[] = {
        {"wrong issuer", velk::oidc::testing::changed(goodClaims, {{"iss", "https://other.example.com"}}), "org"},
        {"wrong audience", velk::oidc::testing::changed(goodClaims, {{"aud", "someone-else"}}), "org"},
        {"expired past the leeway", velk::oidc::testing::changed(goodClaims, {{"exp", now - 200}}), "org"},
        {"bad signature", goodClaims, "stranger"},
    };
    std::vector<std::pair<std::string, std::string>> tokens;
    // All tokens are signed before the first sign-in, because calls to the peer block and must not
    // happen while this thread serves as the main queue. The header names "org-key-1" even for the
    // stranger's token.
    for (const auto& c : cases) tokens.emplace_back(c.name, peer_->sign(c.key, c.claims, {{"kid", "org-key-1"}}));
    const auto good = peer_->sign("org", claims(issuer_), {{"kid", "org-key-1"}});
    // Cuts the signature with its dot: "a.b.c" becomes "a.b", which is no complete signed token.
    tokens.emplace_back("two parts", good.substr(0, good.rfind('.')));
    for (const auto& [name, token] : tokens) {
        const auto outcome = signInWithIdToken(token);
        EXPECT_EQ(outcome.error, Kind::OIDC_ID_TOKEN_PAYLOAD_INVALID) << name;
        EXPECT_EQ(reasonOfLastEvent(), "Failure to verify id token") << name;
    }
}

TEST_F(OidcSDKWrapperTest, AGoodIdTokenGivesTheAccessTokenAndWhoSignedIn) {
    const auto now = nowInSeconds();
    constexpr const char* kMissingUserInfo = "Required user info could not be retrieved from idToken";
    struct Case {
        const char* name;
        Json changes;
        std::optional<std::string> userName;  // none: the sign-in fails with OIDC_ERROR and the reason
        std::string reason;
    };
    // A family name that is null or no text is left out, giving "Ada" alone. The given name, the
    // e-mail and idp are required, and without a usable one the sign-in fails although the token
    // itself verified.
    const Case cases[] = {
        {"all claims", Json::object(), "Ada Lovelace", ""},
        {"no family name", {{"family_name", nullptr}}, "Ada", ""},
        {"a family name that is no text", {{"family_name", 7}}, "Ada", ""},
        {"expired within the leeway", {{"exp", now - 100}}, "Ada Lovelace", ""},
        {"no idp", {{"idp", nullptr}}, std::nullopt, kMissingUserInfo},
        {"no given name", {{"given_name", nullptr}}, std::nullopt, kMissingUserInfo},
        {"an e-mail that is no text", {{"preferred_username", true}}, std::nullopt, kMissingUserInfo},
        // The client itself refuses an ID token whose subject is no text, before the wrapper reads the claims.
        {"sub a number", {{"sub", 4711}}, std::nullopt, "Error retrieving idToken after signin"},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, set before signIn builds its wrapper. Otherwise the check
        // for no events would find those of earlier cases.
        metrics_ = std::make_shared<RecordingMetrics>();
        const auto token =
            peer_->sign("org", velk::oidc::testing::changed(claims(issuer_), c.changes), {{"kid", "org-key-1"}});
        const auto outcome = signInWithIdToken(token);
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_TRUE(outcome.onMainThread) << c.name;
        if (!c.userName) {
            EXPECT_EQ(outcome.error, Kind::OIDC_ERROR) << c.name;
            EXPECT_EQ(reasonOfLastEvent(), c.reason) << c.name;
            // Failed cases have no token or user to compare, so the checks below are for
            // successes.
            continue;
        }
        ASSERT_FALSE(outcome.error) << c.name << ": " << reasonOfLastEvent();
        EXPECT_EQ(outcome.accessToken, kSignInAccessToken);
        // Shows the order of the fields: display name, e-mail, org id, user id. They are filled
        // from the token's claims and not from the access token.
        EXPECT_EQ(outcome.userInfo, (UserInfo{*c.userName, "ada@acme.example", "00o-acme", "00u-ada"})) << c.name;
        EXPECT_TRUE(metrics_->events().empty()) << "no success event";
    }
}

TEST_F(OidcSDKWrapperTest, AStateWithoutAccessTokenFailsAfterTheIdTokenAndNothingSecretIsLogged) {
    const auto token = peer_->sign("org", claims(issuer_), {{"kid", "org-key-1"}});
    // The ID token is good and just the access token is missing. The reason below therefore shows
    // that the wrapper got past the ID token before it failed.
    const auto outcome = signIn(velk::oidc::VelkOidcBrowserProtocolMAC::SignInResult::success(
        signedInState(std::nullopt, token, tokenClock_)));
    EXPECT_EQ(outcome.error, Kind::OIDC_ERROR);
    EXPECT_EQ(reasonOfLastEvent(), "Error retrieving access token");

    (void)signInWithIdToken(peer_->sign("stranger", claims(issuer_), {{"kid", "org-key-1"}}));
    // Covers both sign-ins above, the one without an access token and the one with a bad
    // signature, as failures are where a token is most easily logged along with the error.
    for (const auto& entry : log_->entries()) {
        const auto message = entry.message.value_or("");
        EXPECT_EQ(message.find(kSignInAccessToken), std::string::npos) << message;
        // The first 20 characters are enough to catch a token that was shortened before it was
        // logged.
        EXPECT_EQ(message.find(token.substr(0, 20)), std::string::npos) << message;
        // The start of the signature, the part after the last dot, is searched separately in case
        // the token was logged in pieces.
        EXPECT_EQ(message.find(token.substr(token.rfind('.') + 1, 20)), std::string::npos) << message;
    }
}

TEST_F(OidcSDKWrapperTest, ClaimsThatAreNoJSONObjectAreRefused) {
    const auto wrapper = makeWrapper();
    // Valid JSON, but an array has no fields to read claims from, and it is logged differently
    // from text that does not parse.
    EXPECT_FALSE(wrapper->parseJWTJSONData(platform::bytesFromString("[1, 2]")));
    EXPECT_EQ(lastLogLine(), "Error parsing IdToken into fields");
    EXPECT_FALSE(wrapper->parseJWTJSONData(platform::bytesFromString("{\"sub\": ")));
    EXPECT_EQ(lastLogLine().value_or("").rfind("IdToken json serialization failed ", 0), 0u);
    // 300 arrays nested in one another: the parser has to return with a refusal instead of
    // exhausting the stack.
    EXPECT_FALSE(wrapper->parseJWTJSONData(platform::bytesFromString(std::string(300, '[') + std::string(300, ']'))));
    // An object with a single claim is enough at this step. Whether the required claims are there
    // is decided later, when the user info is put together.
    EXPECT_TRUE(wrapper->parseJWTJSONData(platform::bytesFromString("{\"sub\": \"00u1\"}")));
}

}  // namespace
}  // namespace quarnel
