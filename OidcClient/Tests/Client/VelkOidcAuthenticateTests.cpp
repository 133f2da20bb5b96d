// The session-token sign-in against a fixture-driven Python authorization endpoint: what the client asks for, and
// how it reads each answer of the authorization endpoint.

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "OidcClient/Client/VelkOidc.h"
#include "OidcClient/Core/VLKAuthorizationRequest.h"
#include "Platform/Application.h"
#include "Platform/HttpCookieStorage.h"

namespace velk::oidc {
namespace {

using namespace testing;
using SignInResult = VelkOidc::SignInResult;

// Answers discovery and the token request with success; each test adds its own answer for
// /authorize and, where needed, a different one for /token.
class VelkOidcAuthenticateTest : public EndpointTest {
protected:
    void SetUp() override {
        EndpointTest::SetUp();
        route("/.well-known/openid-configuration", {{"json", discoveryDocument()}});
        route("/token", {{"json", {{"access_token", "access-1"}, {"token_type", "Bearer"}, {"expires_in", 3600}}}});
        // The storage is shared by the whole process: a cookie left by an earlier test would spoil
        // the count in the cookie test.
        platform::HttpCookieStorage::shared()->removeAllCookies();
        // Also process-wide, so the earlier hook is kept for TearDown. An activation fails the
        // test, because this sign-in opens no browser from which the application must be brought
        // back to the front.
        previousHook_ = platform::Application::setActivationHook(
            [](platform::ApplicationActivationOptions) { ADD_FAILURE() << "a session-token sign-in activated"; });
    }
    void TearDown() override {
        platform::Application::setActivationHook(previousHook_);
        EndpointTest::TearDown();
    }

    // Signs in with a new client and waits for its one callback, which must come on the main
    // queue. Pending work is run once more before the count, so a second callback is caught.
    SignInResult authenticate(const std::shared_ptr<VelkOidcConfig>& config, const std::string& sessionToken) {
        const auto client = VelkOidc::create(config).value();
        std::vector<SignInResult> results;
        client->authenticate(sessionToken, [&](SignInResult result) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            results.push_back(std::move(result));
        });
        EXPECT_TRUE(runUntil([&] { return !results.empty(); }));
        runLoop_->runPending();
        if (results.size() != 1) throw std::runtime_error("expected one callback");
        EXPECT_FALSE(client->hasActiveBrowserSession());
        return std::move(results.front());
    }

    // The issuer becomes the test endpoint, so that discovery goes there. The caller's changes
    // come last and win; a key mapped to nothing is removed.
    std::shared_ptr<VelkOidcConfig> config(const std::map<std::string, std::optional<std::string>>& changes = {}) {
        auto parameters = withChanges(requiredKeys(), {{"issuer", base_}, {"scopes", "profile"}});
        return makeConfig(withChanges(parameters, changes));
    }

    // A 302 from the authorization endpoint to the client's redirect with that query.
    void redirectWith(const std::string& query, Json headers = Json::object()) {
        // With an empty query no Location is added, and the 302 carries just the headers passed
        // in.
        if (!query.empty()) headers["Location"] = "http://localhost:65112/login/callback?" + query;
        route("/authorize", {{"status", 302}, {"text", ""}, {"headers", headers}});
    }

    std::vector<Json> requestsTo(const std::string& path) {
        std::vector<Json> seen;
        for (auto& request : takeRequests()) {
            // Matches the start of the path, so a query after it does not matter.
            if (request["path"].get<std::string>().rfind(path, 0) == 0) seen.push_back(std::move(request));
        }
        return seen;
    }

    platform::Application::ActivationHook previousHook_;
};

TEST_F(VelkOidcAuthenticateTest, TheSessionTokenGoesInAPkceRequestAndTheCodeIsExchanged) {
    redirectWith("state=s&code=first&code=code-1");
    const auto result = authenticate(config({{"sessionToken", "configured"}, {"login_hint", "ann"}}), "session-1");
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result.value()->authState()->accessToken(), "access-1");

    const auto requests = takeRequests();
    // Discovery, authorization, token: the indexes below rely on this order.
    ASSERT_EQ(requests.size(), 3u);
    const auto& authorize = requests[1];
    EXPECT_EQ(authorize["method"], "GET");
    // The recorded text is only path and query; base_ in front makes it a URL that can be parsed.
    const auto query = platform::UrlComponents::fromString(base_ + authorize["path"].get<std::string>())->queryItems();
    std::map<std::string, std::string> sent;
    for (const auto& item : *query) sent[item.name] = item.value.value_or("");
    // The configured "sessionToken" is replaced; the scope text goes as it is, without "openid".
    EXPECT_EQ(sent.at("sessionToken"), "session-1");
    EXPECT_EQ(sent.at("login_hint"), "ann");
    EXPECT_EQ(sent.at("scope"), "profile");
    EXPECT_EQ(sent.at("code_challenge_method"), "S256");
    EXPECT_EQ(sent.at("redirect_uri"), "http://localhost:65112/login/callback");
    // Each recorded header is a pair of name and value. at() throws for a missing name, so an
    // absent header fails the test as well.
    std::map<std::string, std::string> fields;
    for (const auto& field : authorize["headers"]) fields[field[0].get<std::string>()] = field[1].get<std::string>();
    EXPECT_EQ(fields.at("Accept"), "application/json");
    EXPECT_EQ(fields.at("Content-Type"), "application/x-www-form-urlencoded");

    // The later value of a repeated name is the code; the verifier matches the challenge that was sent.
    const auto& token = requests[2]["form"];
    // Form fields are lists, as a name may repeat; [0] is the first value.
    EXPECT_EQ(token["code"][0], "code-1");
    EXPECT_EQ(VLKAuthorizationRequest::codeChallengeS256ForVerifier(token["code_verifier"][0].get<std::string>()),
              sent.at("code_challenge"));
}

TEST_F(VelkOidcAuthenticateTest, EachAnswerOfTheAuthorizationEndpointGivesItsError) {
    struct Case {
        const char* name;
        Json route;
        VelkOidcError::Kind kind;
        // Absent where only the kind is checked.
        std::optional<std::string> description;
        // Whether a token request must have gone out. It is false in each row: the sign-in ends
        // before the exchange.
        bool tokenRequest;
    };
    const auto redirect = [](const std::string& location) {
        return Json{{"status", 302}, {"text", ""}, {"headers", {{"Location", location}}}};
    };
    // The last three rows carry a code and still fail: a relative Location counts as none, an
    // error outweighs the code=1 beside it, and in "code=1&state=s&code" the later mention without
    // a value replaces the 1. "No%20way" is decoded to "No way" in the description.
    const std::vector<Case> cases = {
        {"a page instead of a redirect", {{"status", 200}, {"text", "<html>sign in</html>"}},
         VelkOidcError::Kind::unexpectedAuthCodeResponse,
         "Unexpected response format while retrieving authorization code. Status code: 200", false},
        {"a 302 without Location", {{"status", 302}, {"text", ""}}, VelkOidcError::Kind::noLocationHeader, {}, false},
        {"a 302 without query", redirect("http://localhost:65112/login/callback"),
         VelkOidcError::Kind::noLocationHeader, {}, false},
        {"a relative Location", redirect("/login/callback?code=1"), VelkOidcError::Kind::noLocationHeader, {}, false},
        {"an OAuth error", redirect("http://localhost:65112/cb?error=access_denied&error_description=No%20way&code=1"),
         VelkOidcError::Kind::authorization, "The authorization request failed due to access_denied: No way", false},
        {"a code given, then given without a value", redirect("http://localhost:65112/cb?code=1&state=s&code"),
         VelkOidcError::Kind::unableToGetAuthCode, {}, false},
    };
    for (const auto& test : cases) {
        route("/authorize", test.route);
        const auto result = authenticate(config(), "session-1");
        // Stops the whole table, since without an error the checks below would have nothing to
        // read.
        ASSERT_FALSE(result) << test.name;
        EXPECT_EQ(result.error().kind(), test.kind) << test.name;
        if (test.description) {
            EXPECT_EQ(result.error().description(), *test.description) << test.name;
        }
        EXPECT_EQ(requestsTo("/token").empty(), !test.tokenRequest) << test.name;
    }
}

// The cookie comes with the 302, before the exchange, and must outlive the 400 that follows.
TEST_F(VelkOidcAuthenticateTest, TheRedirectsCookiesAreKeptWhenTheTokenRequestFails) {
    redirectWith("code=code-1", {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}});
    route("/token", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}});
    const auto result = authenticate(config(), "session-1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VelkOidcError::Kind::api);
    // rfind from 0 tests the start alone; what follows the prefix is left open.
    EXPECT_EQ(result.error().description().rfind("Authorization Error: ", 0), 0u) << result.error().description();

    const auto cookies = platform::HttpCookieStorage::shared()->cookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "sid");
    EXPECT_EQ(cookies[0].value, "abc");
    // Set-Cookie names no domain, so the cookie gets the host that sent it, not the localhost of
    // the redirect.
    EXPECT_EQ(cookies[0].domain, "127.0.0.1");
    EXPECT_TRUE(cookies[0].httpOnly);
}

// The answer holds an access token and an error at once. The error wins, with the same kind and
// wording as one that comes in the redirect.
TEST_F(VelkOidcAuthenticateTest, AnErrorInTheTokenAnswersExtraFieldsIsAnAuthorizationError) {
    redirectWith("code=code-1");
    route("/token", {{"json",
                      {{"access_token", "access-1"},
                       {"token_type", "Bearer"},
                       {"error", "interaction_required"},
                       {"error_description", "again"}}}});
    const auto result = authenticate(config(), "session-1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VelkOidcError::Kind::authorization);
    EXPECT_EQ(result.error().description(), "The authorization request failed due to interaction_required: again");
}

}  // namespace
}  // namespace velk::oidc
