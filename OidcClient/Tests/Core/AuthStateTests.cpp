// The authorization state: how responses fold into it, fresh-token actions with one refresh at a time against a
// token endpoint in Python, the one-call sign-in and the archive.

#include <gtest/gtest.h>

#include <atomic>

#include "AuthorizationTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"

namespace velk::oidc {
namespace {

using namespace testing;
using quarnel::testsupport::ManualClock;

// One answer of performActionWithFreshTokens, with the label of the queue it was delivered on.
struct Call {
    std::optional<std::string> accessToken;
    std::optional<std::string> idToken;
    std::optional<platform::Error> error;
    std::string queue;
};

// Keeps the codes of the two callbacks in separate lists, so a test can tell whether an error was
// reported as final or as passing, and how often.
class RecordingErrorDelegate : public VLKAuthStateErrorDelegate {
public:
    void didEncounterAuthorizationError(VLKAuthState&, const platform::Error& error) override {
        authorizationErrors.push_back(error.code());
    }
    void didEncounterTransientError(VLKAuthState&, const platform::Error& error) override {
        transientErrors.push_back(error.code());
    }
    std::vector<std::int64_t> authorizationErrors;
    std::vector<std::int64_t> transientErrors;
};

// Builds states whose requests point at the Python endpoint, so a refresh really goes over HTTP
// while the expiry of the starting tokens is counted on a clock that the test holds still.
class AuthStateTest : public EndpointTest {
protected:
    VLKAuthorizationRequest request() const { return signInRequest(configuration(base_)); }

    VLKTokenResponse tokens(const Json& answer, const VLKAuthorizationResponse& authorization) const {
        // The response computes its expiry from clock_: with "expires_in" 61 it expires exactly 61
        // seconds after the clock's time, however long the test takes.
        return VLKTokenResponse(authorization.tokenExchangeRequest(), answer, clock_);
    }

    // A signed-in state whose access token expires in expiresIn seconds.
    std::shared_ptr<VLKAuthState> signedIn(double expiresIn, const Json& extra = Json::object()) const {
        const auto authorizationRequest = request();
        // The redirect answer echoes the request's own state, as a server would.
        const VLKAuthorizationResponse authorization(authorizationRequest,
                                                     {{"code", "c0de"}, {"state", *authorizationRequest.state()}});
        Json answer = {{"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"scope", "openid"},
                       {"expires_in", expiresIn}};
        // Members of extra replace those of the same name and add the rest.
        answer.update(extra);
        return VLKAuthState::create(
            {.authorizationResponse = authorization, .tokenResponse = tokens(answer, authorization), .clock = &clock_});
    }

    // Asks for fresh tokens on each queue and waits for every answer.
    std::vector<Call> freshTokens(VLKAuthState& state, const std::vector<std::shared_ptr<platform::DispatchQueue>>& queues) {
        // The list and its mutex are shared with the callbacks, so a callback that arrives after a
        // timed-out wait still writes to live memory.
        auto calls = std::make_shared<std::vector<Call>>();
        auto mutex = std::make_shared<std::mutex>();
        for (const auto& queue : queues) {
            state.performActionWithFreshTokens(
                [calls, mutex, queue](auto accessToken, auto idToken, auto error) {
                    // The answer has to come on the queue that was passed in, not on the one where
                    // the refresh ended.
                    EXPECT_TRUE(queue->isCurrent());
                    // Callbacks on different queues can run at the same time, and the waiting loop
                    // reads the list as well.
                    std::lock_guard hold(*mutex);
                    calls->push_back({accessToken, idToken, error, queue->label()});
                },
                std::nullopt, queue);
        }
        // A timeout is recorded without stopping the test, which then gets the answers that did
        // arrive. Callers use at(0) or check the size, so a missing answer is noticed.
        EXPECT_TRUE(runUntil([&] {
            std::lock_guard hold(*mutex);
            return calls->size() == queues.size();
        }));
        std::lock_guard hold(*mutex);
        return *calls;
    }

    // Token answers of the endpoint count their expiry from the system's now.
    ManualClock clock_{platform::Date::now()};
};

// The margin is exclusive: with 61 seconds left the token is fresh, with 60 it already counts as
// due for a refresh.
TEST_F(AuthStateTest, FreshnessNeedsMoreThanAMinuteLeft) {
    EXPECT_TRUE(signedIn(61)->isTokenFresh());
    EXPECT_FALSE(signedIn(60)->isTokenFresh());

    const auto authorizationRequest = request();
    const VLKAuthorizationResponse authorization(authorizationRequest, {{"code", "c"}});
    const auto withoutExpiry = VLKAuthState::create(
        {.authorizationResponse = authorization, .tokenResponse = tokens({{"access_token", "at"}}, authorization)});
    // An answer without "expires_in" gives no expiry date, so the token stays fresh until a
    // refresh is asked for explicitly.
    EXPECT_TRUE(withoutExpiry->isTokenFresh());
    withoutExpiry->setNeedsTokenRefresh();
    EXPECT_FALSE(withoutExpiry->isTokenFresh());
}

TEST_F(AuthStateTest, ResponsesFoldIntoTheState) {
    const auto authorizationRequest = request();
    const VLKAuthorizationResponse authorization(authorizationRequest, {{"code", "c"}});
    // Holding an authorization code alone does not make the state authorized; tokens have to
    // follow.
    const auto state = VLKAuthState::create({.authorizationResponse = authorization});
    EXPECT_EQ(state->scope(), "openid profile");  // the request's, as the response names none
    EXPECT_FALSE(state->isAuthorized());

    state->updateWithTokenResponse(tokens({{"access_token", "at"}, {"refresh_token", "rt"}, {"scope", "openid"}},
                                          authorization),
                                   std::nullopt);
    EXPECT_TRUE(state->isAuthorized());
    // An answer without refresh token or scope keeps both.
    state->updateWithTokenResponse(tokens({{"access_token", "at-2"}}, authorization), std::nullopt);
    EXPECT_EQ(state->accessToken(), "at-2");
    EXPECT_EQ(state->refreshToken(), "rt");
    EXPECT_EQ(state->scope(), "openid");
    // An OAuth authorization error invalidates the tokens; a new authorization response clears them all.
    state->updateWithAuthorizationResponse(std::nullopt, platform::Error(VLKOAuthAuthorizationErrorDomain, -4));
    // After the error the state hides its access token, but the last token response stays stored.
    // A caller must therefore read accessToken() rather than reach into that response.
    EXPECT_FALSE(state->isAuthorized());
    EXPECT_FALSE(state->accessToken());
    EXPECT_TRUE(state->lastTokenResponse());
    // The new response starts over: it drops the error, the token response and the refresh token
    // that came from the earlier sign-in.
    state->updateWithAuthorizationResponse(authorization, std::nullopt);
    EXPECT_FALSE(state->authorizationError());
    EXPECT_FALSE(state->lastTokenResponse());
    EXPECT_FALSE(state->refreshToken());
    EXPECT_EQ(state->description().find("at-2"), std::string::npos);
}

TEST_F(AuthStateTest, ActionsAskedDuringOneRefreshShareIt) {
    // With 30 seconds left the token is inside the one-minute margin, so the first action starts a
    // refresh.
    const auto state = signedIn(30);
    route("/oauth2/v1/token", {{"json", {{"access_token", "at-2"}, {"expires_in", 3600}, {"token_type", "Bearer"}}}});
    const std::vector<std::shared_ptr<platform::DispatchQueue>> queues = {
        platform::DispatchQueue::create("first"), platform::DispatchQueue::create("second"),
        platform::DispatchQueue::create("third")};
    // All three actions are asked before the loop first waits, so the later two find the refresh
    // pending and queue up behind it.
    const auto calls = freshTokens(*state, queues);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.accessToken, "at-2");
        EXPECT_FALSE(call.error);
    }
    const auto sent = takeRequests();
    // Three answers but one request. Parallel refreshes would matter to servers that replace the
    // refresh token on each use.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["body"].get<std::string>().find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(sent[0]["body"].get<std::string>().find("refresh_token=rt-1"), std::string::npos);
    EXPECT_EQ(state->refreshToken(), "rt-1");  // the answer had none
    EXPECT_EQ(state->scope(), "openid");

    // Fresh now: no further request.
    EXPECT_EQ(freshTokens(*state, {platform::DispatchQueue::main()}).at(0).accessToken, "at-2");
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(AuthStateTest, ARefusedRefreshInvalidatesTheStateAndAFailedOneDoesNot) {
    // One delegate serves both states below. Its two lists keep the 503 and the refusal apart.
    const auto errors = std::make_shared<RecordingErrorDelegate>();

    const auto failed = signedIn(10);
    failed->setErrorDelegate(errors);
    route("/oauth2/v1/token", {{"status", 503}, {"text", "busy"}});
    // Two actions wait on the same failing refresh, and each gets its own answer.
    const auto transient = freshTokens(*failed, {platform::DispatchQueue::main(), platform::DispatchQueue::main()});
    for (const auto& call : transient) {
        EXPECT_EQ(call.error->code(), VLKErrorCode::serverError);
        // After a passing failure the old token is handed out together with the error. It had 10
        // seconds left, so the caller decides whether to use it.
        EXPECT_EQ(call.accessToken, "at-1");
    }
    // The delegate hears of the failed refresh once, not once per waiting action.
    EXPECT_EQ(errors->transientErrors, std::vector<std::int64_t>{VLKErrorCode::serverError});
    EXPECT_TRUE(failed->isAuthorized());

    const auto refused = signedIn(10);
    refused->setErrorDelegate(errors);
    route("/oauth2/v1/token", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}});
    // A 400 with an OAuth error object means the grant itself was refused, so this time no token
    // accompanies the error.
    const auto calls = freshTokens(*refused, {platform::DispatchQueue::main()});
    EXPECT_EQ(calls.at(0).error->domain(), VLKOAuthTokenErrorDomain);
    EXPECT_FALSE(calls.at(0).accessToken);
    EXPECT_FALSE(refused->isAuthorized());
    EXPECT_FALSE(refused->accessToken());
    // The stored response keeps "at-1" for inspection, although accessToken() above no longer
    // gives it.
    EXPECT_EQ(refused->lastTokenResponse()->accessToken(), "at-1");
    EXPECT_EQ(errors->authorizationErrors, std::vector<std::int64_t>{VLKErrorCodeOAuth::invalidGrant});
}

TEST_F(AuthStateTest, WithoutARefreshTokenAnExpiredTokenCannotBeRenewed) {
    const auto authorizationRequest = request();
    const VLKAuthorizationResponse authorization(authorizationRequest, {{"code", "c"}});
    const auto state = VLKAuthState::create({.authorizationResponse = authorization,
                                             .tokenResponse = tokens({{"access_token", "at"}, {"expires_in", 5}},
                                                                     authorization),
                                             .clock = &clock_});
    // Five seconds left calls for a refresh, and there is nothing to refresh with. The action
    // reports that through its callback.
    const auto calls = freshTokens(*state, {platform::DispatchQueue::main()});
    EXPECT_EQ(calls.at(0).error->code(), VLKErrorCode::tokenRefreshError);
    EXPECT_EQ(calls.at(0).error->description(), "Unable to refresh expired token without a refresh token.");
    // Building the request directly is treated as a caller's mistake and throws, where the action
    // above returned an error.
    EXPECT_THROW((void)state->tokenRefreshRequest(), VLKProgrammingError);
}

TEST_F(AuthStateTest, TheArchiveKeepsTheErrorsDomainAndCodeAndTheRefreshFlag) {
    const auto state = signedIn(3600);
    state->setNeedsTokenRefresh();
    // The secret sits in both the description and the user info, since either could carry an
    // authorization code into storage.
    state->updateWithAuthorizationError(platform::Error(VLKOAuthTokenErrorDomain, VLKErrorCodeOAuth::invalidGrant,
                                                        "invalid_grant: code SECRET", {{"code", "SECRET"}}));
    const auto archive = VLKKeyedArchiver::archivedData(*state);
    // A plain text search over the whole archive covers every field at once, including ones added
    // later.
    EXPECT_EQ(archive.find("SECRET"), std::string::npos);
    const auto read = VLKKeyedArchiver::unarchivedObject<VLKAuthState>(archive);
    ASSERT_TRUE(read);
    const auto error = read->authorizationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VLKOAuthTokenErrorDomain);
    EXPECT_EQ(error->code(), VLKErrorCodeOAuth::invalidGrant);
    EXPECT_TRUE(error->userInfo().empty());
    // The refresh token survives the archive even though the state was in error when it was
    // stored.
    EXPECT_EQ(read->refreshToken(), "rt-1");
    EXPECT_TRUE(read->needsTokenRefresh());
    EXPECT_EQ(read->lastTokenResponse(), state->lastTokenResponse());

    // A stored state that asked for a refresh refreshes on its first action.
    read->updateWithTokenResponse(std::nullopt, std::nullopt);  // leaves the error state
    route("/oauth2/v1/token", {{"json", {{"access_token", "at-3"}}}});
    // The token was issued for 3600 seconds, so time alone would not cause this refresh; the
    // restored flag does.
    EXPECT_EQ(freshTokens(*read, {platform::DispatchQueue::main()}).at(0).accessToken, "at-3");
    EXPECT_EQ(takeRequests().size(), 1u);
    // A successful refresh clears the flag, otherwise each later action would refresh again.
    EXPECT_FALSE(read->needsTokenRefresh());

    auto damaged = Json::parse(archive);
    // A flag of the wrong type rejects the whole archive instead of falling back to a default.
    damaged["needsTokenRefresh"] = "yes";
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKAuthState>(damaged.dump()));
}

TEST_F(AuthStateTest, TheOneCallSignInExchangesTheCode) {
    using Outcome = platform::Result<std::shared_ptr<VLKAuthState>>;
    std::vector<Outcome> outcomes;
    // Both sign-ins report into the same vector, which is why it is cleared between them.
    const auto signIn = [&](const VLKAuthorizationRequest& authorizationRequest) {
        return VLKAuthState::authStateByPresentingAuthorizationRequest(
            authorizationRequest, std::make_shared<VLKExternalUserAgentMac>(), nullptr,
            std::make_shared<VLKDefaultTokenValidator>(), [&](Outcome outcome) { outcomes.push_back(std::move(outcome)); });
    };
    route("/oauth2/v1/token", {{"json", {{"access_token", "at-1"}, {"refresh_token", "rt-1"}}}});
    const auto authorizationRequest = request();
    // The session is held in a variable because the test plays the browser and hands the redirect
    // to it.
    const auto session = signIn(authorizationRequest);
    EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL(
        url(std::string(kRedirect) + "?code=c0de&state=" + *authorizationRequest.state())));
    ASSERT_TRUE(runUntil([&] { return !outcomes.empty(); }));
    ASSERT_TRUE(outcomes[0].isSuccess()) << outcomes[0].error().description();
    EXPECT_EQ(outcomes[0].value()->accessToken(), "at-1");
    const auto sent = takeRequests();
    ASSERT_EQ(sent.size(), 1u);
    // The exchange must send the verifier of the same request that produced the challenge; a
    // verifier from another request would fail the server's PKCE check.
    EXPECT_NE(sent[0]["body"].get<std::string>().find("code_verifier=" + *authorizationRequest.codeVerifier()),
              std::string::npos);

    // A "code" answer without a code ends through the callback.
    outcomes.clear();
    const auto second = request();
    const auto withoutCode = signIn(second);
    // The redirect is accepted as belonging to this flow, since its state matches, although it
    // carries no code.
    EXPECT_TRUE(withoutCode->resumeExternalUserAgentFlowWithURL(url(std::string(kRedirect) + "?state=" + *second.state())));
    // No loop runs in between, so this error is delivered inside the resume call.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error().domain(), VLKGeneralErrorDomain);
    EXPECT_EQ(outcomes[0].error().code(), VLKErrorCode::tokenResponseConstructionError);
    EXPECT_EQ(outcomes[0].error().description(), "Authorization response has no authorization code.");
    EXPECT_TRUE(takeRequests().empty());
}

}  // namespace
}  // namespace velk::oidc
