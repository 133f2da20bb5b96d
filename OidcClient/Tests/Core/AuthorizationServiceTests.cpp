// The authorization service against a small token, registration and discovery endpoint in Python that answers
// what each test puts in its fixture, and ID tokens made by PyJWT.

#include <gtest/gtest.h>

#include <fstream>

#include "AuthorizationTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKErrorUtilities.h"

namespace velk::oidc {
namespace {

using namespace testing;
using namespace quarnel::testsupport;

// Counts the answers it sees; adds a header when asked to customise.
class HeaderAddingDelegate : public VelkNetworkRequestCustomizationDelegate {
public:
    explicit HeaderAddingDelegate(bool customises) : customises_(customises) {}

    // Returning nothing means that the request goes out as it was built. Otherwise a changed copy
    // is returned, and the argument stays untouched.
    std::optional<platform::HttpRequest> customizableURLRequest(const platform::HttpRequest& request) override {
        if (!customises_) return std::nullopt;
        auto changed = request;
        changed.headers.set("X-Customised", "yes");
        return changed;
    }
    void didReceiveResponse(const std::optional<platform::HttpResponse>& response) override {
        // The answer may be reported from another thread than the one that reads the list.
        std::lock_guard hold(mutex_);
        // A missing response is stored as 0, which is no HTTP status and so cannot be mistaken for
        // one.
        statuses_.push_back(response ? response->statusCode : 0);
    }
    std::vector<int> statuses() const {
        std::lock_guard hold(mutex_);
        // Returns a copy made under the lock, so the caller can compare it at leisure.
        return statuses_;
    }

private:
    const bool customises_;
    // Mutable because the const reader has to lock it.
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
};

// Combines an endpoint on base_ with a validator on a fixed clock, so the checks of token times do
// not depend on when the tests run.
class AuthorizationServiceTest : public EndpointTest {
protected:
    // The issuer is just a name to compare with the token's "iss" claim; it need not be the
    // address that answers.
    VLKServiceConfiguration config(const std::string& issuer = "https://org.example") const {
        return VLKServiceConfiguration(url(base_ + "/authorize"), url(base_ + "/token"), url(issuer));
    }

    // Every part but the issuer is fixed, so a test that changes the server's answer knows the
    // request was not the cause.
    VLKTokenRequest codeExchange(const std::string& issuer = "https://org.example") const {
        return VLKTokenRequest({.configuration = config(issuer),
                                .grantType = "authorization_code",
                                .authorizationCode = "c0de",
                                .redirectURL = url(kRedirect),
                                .clientID = "client-1",
                                .codeVerifier = "verifier"});
    }

    platform::Result<VLKTokenResponse> exchange(
        const VLKTokenRequest& request, std::optional<VLKAuthorizationResponse> original = std::nullopt,
        VLKAuthorizationService::Delegate delegate = nullptr) {
        // Waits until the callback has delivered and returns its result. The lambda moves from
        // original and delegate, so it can be run once; the captured references stay valid because
        // this function does not return before the wait is over.
        return await<VLKTokenResponse>([&](auto callback) {
            VLKAuthorizationService::performTokenRequest(request, std::move(original), std::move(delegate),
                                                         validator_, std::move(callback));
        });
    }

    // Has to stay declared before validator_, which is built from it: members are initialised in
    // the order of declaration.
    ManualClock clock_{platform::Date(1900000000)};
    std::shared_ptr<const VLKTokenValidator> validator_ = std::make_shared<VLKDefaultTokenValidator>(clock_);
};

TEST_F(AuthorizationServiceTest, TokenEndpointAnswersBecomeResponsesOrErrors) {
    struct Case {
        const char* what;
        Json answer;
        std::optional<std::string> domain;  // none: success
        std::int64_t code = 0;
        // Set where the HTTP status itself is the cause and should be found as the underlying
        // error.
        std::optional<std::int64_t> underlyingHTTPStatus = std::nullopt;
    };
    // The status and the body decide together. An OAuth error object counts with 400 or 401 and
    // gives the token error domain; the same "invalid_client" object with 500 is a server error.
    // With 200 the body alone decides: text that is no JSON fails to parse, while a list parses
    // but cannot become a response.
    const std::vector<Case> cases = {
        {"200", {{"json", {{"access_token", "at-1"}, {"token_type", "Bearer"}, {"expires_in", 300}}}}, std::nullopt},
        {"400 invalid_grant", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}}, VLKOAuthTokenErrorDomain,
         VLKErrorCodeOAuth::invalidGrant, 400},
        {"401 invalid_client", {{"status", 401}, {"json", {{"error", "invalid_client"}}}}, VLKOAuthTokenErrorDomain,
         VLKErrorCodeOAuth::invalidClient, 401},
        {"500 with an error object", {{"status", 500}, {"json", {{"error", "invalid_client"}}}}, VLKGeneralErrorDomain,
         VLKErrorCode::serverError, 500},
        {"400 not JSON", {{"status", 400}, {"text", "<html>bad</html>"}}, VLKGeneralErrorDomain,
         VLKErrorCode::serverError, 400},
        {"400 JSON without error", {{"status", 400}, {"json", {{"message", "no"}}}}, VLKGeneralErrorDomain,
         VLKErrorCode::serverError, 400},
        {"200 not JSON", {{"text", "access_token=x"}}, VLKGeneralErrorDomain, VLKErrorCode::JSONDeserializationError},
        {"200 a list", {{"json", Json::array({1, 2})}}, VLKGeneralErrorDomain,
         VLKErrorCode::tokenResponseConstructionError},
    };
    for (const auto& c : cases) {
        // Replaces the previous case's answer, so one endpoint serves the whole table.
        route("/token", c.answer);
        const auto result = exchange(codeExchange());
        if (!c.domain) {
            // The streamed text is evaluated on failure only, so error() is not called on a
            // successful result.
            ASSERT_TRUE(result.isSuccess()) << c.what << ": " << result.error().description();
            EXPECT_EQ(result.value().accessToken(), "at-1");
            // The remaining checks read the error, which a successful result does not have.
            continue;
        }
        ASSERT_TRUE(result.isFailure()) << c.what;
        EXPECT_EQ(result.error().domain(), *c.domain) << c.what;
        EXPECT_EQ(result.error().code(), c.code) << c.what;
        if (c.underlyingHTTPStatus) {
            // Stops before the dereferences below. The two 200 cases skip this block, as they have
            // no HTTP error beneath them.
            ASSERT_TRUE(result.error().underlyingError()) << c.what;
            EXPECT_EQ(result.error().underlyingError()->domain(), VLKHTTPErrorDomain) << c.what;
            EXPECT_EQ(result.error().underlyingError()->code(), *c.underlyingHTTPStatus) << c.what;
        }
    }
}

TEST_F(AuthorizationServiceTest, AnUnreachableTokenEndpointIsANetworkError) {
    const VLKTokenRequest request({.configuration = VLKServiceConfiguration(
                                       url(base_ + "/authorize"),
                                       url("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/token")),
                                   .grantType = "refresh_token",
                                   .clientID = "client-1",
                                   .refreshToken = "rt"});
    const auto result = exchange(request);
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().code(), VLKErrorCode::networkError);
    // Only the start is compared, because the port that follows differs from run to run.
    EXPECT_EQ(result.error().description().rfind("Connection error making token request to 'http://127.0.0.1:", 0),
              0u);
    ASSERT_TRUE(result.error().underlyingError());
    // The URL layer's own error is kept underneath, so a caller can still tell a refused
    // connection from other causes.
    EXPECT_EQ(result.error().underlyingError()->domain(), platform::url_error::kDomain);
}

TEST_F(AuthorizationServiceTest, ADelegateMayReplaceTheRequestAndSeesEveryAnswer) {
    route("/token", {{"status", 401}, {"json", {{"error", "invalid_client"}}}});
    // Both runs send the same request, so the header is the only difference the delegate can make.
    for (const bool customises : {true, false}) {
        const auto delegate = std::make_shared<HeaderAddingDelegate>(customises);
        const auto request = codeExchange();
        EXPECT_TRUE(exchange(request, std::nullopt, delegate).isFailure());
        // The delegate sees the 401 even though the caller gets a failure, and also when it left
        // the request unchanged.
        EXPECT_EQ(delegate->statuses(), std::vector<int>{401});
        const auto sent = takeRequests();
        ASSERT_EQ(sent.size(), 1u);
        // The body arrives as the request built it, so replacing the request to add a header keeps
        // the form parameters intact.
        EXPECT_EQ(sent[0]["body"], platform::stringFromBytes(*request.URLRequest().httpBody));
        std::vector<std::string> names;
        // The endpoint logs each header as a pair, with the name first.
        for (const auto& field : sent[0]["headers"]) names.push_back(field[0]);
        const bool hasCustomHeader = std::find(names.begin(), names.end(), "X-Customised") != names.end();
        EXPECT_EQ(hasCustomHeader, customises);
    }
}

TEST_F(AuthorizationServiceTest, TheIDTokenOfTheAnswerIsChecked) {
    // The same instant as clock_. If one of them changes the other must follow, or the valid token
    // fails its time checks.
    const double now = 1900000000;
    // These claims pass every check as they stand. Each failing case departs from them, or from
    // the matching configuration, in one respect, so its message points to one rule.
    const Json base = {{"iss", "https://org.example"}, {"sub", "00u1"}, {"aud", "client-1"},
                       {"exp", now + 600},             {"iat", now},    {"nonce", "n-1"}};
    const auto with = [&](const Json& changes) { return changed(base, changes); };
    struct Case {
        const char* what;
        Json claims;
        std::optional<std::string> failure;  // none: passes
        // Matches the "iss" claim above, so a case names an issuer only to make the two differ.
        std::string issuer = "https://org.example";
        std::string grantType = "authorization_code";
    };
    // Issuers are compared as exact text, so a trailing slash on either side is a mismatch. A
    // foreign audience passes when "azp" is text equal to this client's ID. For the issue time,
    // 540 seconds back is accepted and 660 seconds ahead is not. The nonce must match for a code
    // exchange, but a refresh may come without one.
    const std::vector<Case> cases = {
        {"valid", base, std::nullopt},
        {"issuer with a slash in the configuration", base, "Issuer mismatch", "https://org.example/"},
        {"issuer with a slash in the token", with({{"iss", "https://org.example/"}}), "Issuer mismatch"},
        {"another audience", with({{"aud", "client-2"}}), "Audience mismatch"},
        {"another audience, this client as azp", with({{"aud", "client-2"}, {"azp", "client-1"}}), std::nullopt},
        {"another audience, azp not text", with({{"aud", "client-2"}, {"azp", 1}}), "Audience mismatch"},
        {"expired", with({{"exp", now - 60}}), "ID Token expired"},
        {"issued 9 minutes ago", with({{"iat", now - 540}}), std::nullopt},
        {"issued 11 minutes ahead", with({{"iat", now + 660}}),
         "Issued at time is invalid corresponding to the current time"},
        {"another nonce", with({{"nonce", "n-2"}}), "Nonce mismatch"},
        {"no nonce", with({{"nonce", nullptr}}), "Nonce mismatch"},
        {"a refresh without a nonce", with({{"nonce", nullptr}}), std::nullopt, "https://org.example",
         "refresh_token"},
    };
    // The tokens are all made in one Python call. They come back in the order of the claims, so
    // tokens[i] belongs to cases[i].
    Json claimSets = Json::array();
    for (const auto& c : cases) claimSets.push_back(c.claims);
    const auto tokens = pyjwtTokens(claimSets);

    // This request carries "n-1", the nonce that the ID tokens are compared with.
    const auto signIn = *VLKAuthorizationRequest::fromParameters({.configuration = config(),
                                                                  .clientID = "client-1",
                                                                  .redirectURL = url(kRedirect),
                                                                  .responseType = "code",
                                                                  .nonce = "n-1"});
    const VLKAuthorizationResponse original(signIn, {{"code", "c0de"}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        route("/token", {{"json", {{"access_token", "at"}, {"id_token", tokens[i]}}}});
        // Each grant type gets just its own credential: the code for an exchange, the refresh
        // token for a refresh.
        const VLKTokenRequest request(
            {.configuration = config(c.issuer),
             .grantType = c.grantType,
             .authorizationCode = c.grantType == "authorization_code" ? std::optional<std::string>("c0de") : std::nullopt,
             .redirectURL = url(kRedirect),
             .clientID = "client-1",
             .refreshToken = c.grantType == "refresh_token" ? std::optional<std::string>("rt") : std::nullopt});
        // The original response is passed for the refresh case too, so it is the grant type, not a
        // missing original, that lifts the nonce check there.
        const auto result = exchange(request, original);
        if (!c.failure) {
            EXPECT_TRUE(result.isSuccess()) << c.what << ": " << result.error().description();
            continue;
        }
        ASSERT_TRUE(result.isFailure()) << c.what;
        EXPECT_EQ(result.error().code(), VLKErrorCode::IDTokenFailedValidationError) << c.what;
        // The code is the same for all of these failures, so the description is what tells which
        // rule was broken.
        EXPECT_EQ(result.error().description(), *c.failure) << c.what;
    }
    // A JWT has three parts separated by dots and this text has two, so it fails while being
    // parsed, before any claim is checked.
    route("/token", {{"json", {{"access_token", "at"}, {"id_token", "not.a-token"}}}});
    const auto unparsable = exchange(codeExchange(), original);
    ASSERT_TRUE(unparsable.isFailure());
    EXPECT_EQ(unparsable.error().code(), VLKErrorCode::IDTokenParsingError);
    EXPECT_EQ(unparsable.error().description(), "ID Token parsing failed");
}

TEST_F(AuthorizationServiceTest, DiscoveryReadsTheIssuersDocument) {
    // The endpoint fills in "{base}", as its address is not known when the fixture is written; the
    // checks below compare with base_.
    const Json document = {{"issuer", "{base}"},
                           {"authorization_endpoint", "{base}/authorize"},
                           {"token_endpoint", "{base}/token"},
                           {"end_session_endpoint", "{base}/logout"},
                           {"jwks_uri", "{base}/keys"},
                           {"response_types_supported", {"code"}},
                           {"subject_types_supported", {"public"}},
                           {"id_token_signing_alg_values_supported", {"RS256"}}};
    // The issuer has a path of its own, and the well-known path is appended to it: "/tenant" is
    // kept, not replaced.
    route("/tenant/.well-known/openid-configuration", {{"json", document}});
    const auto found = await<VLKServiceConfiguration>([&](auto callback) {
        VLKAuthorizationService::discoverServiceConfigurationForIssuer(url(base_ + "/tenant"), std::move(callback));
    });
    ASSERT_TRUE(found.isSuccess()) << found.error().description();
    EXPECT_EQ(found.value().tokenEndpoint().string(), base_ + "/token");
    EXPECT_EQ(found.value().endSessionEndpoint()->string(), base_ + "/logout");

    struct Case {
        const char* what;
        Json answer;
        std::string descriptionStart;
    };
    // The three failures share one error code, so callers that need the cause must look at the
    // underlying error. The descriptions differ only in how they start, and a document that is
    // valid JSON but lacks required fields reads like one that is no JSON.
    const std::vector<Case> failures = {
        {"404", {{"status", 404}, {"text", "none"}}, "Non-200 HTTP response (404) fetching discovery document '"},
        {"not JSON", {{"text", "<html/>"}}, "JSON error parsing document at '"},
        {"missing fields", {{"json", {{"issuer", "x"}}}}, "JSON error parsing document at '"},
    };
    for (const auto& c : failures) {
        // Here the issuer is base_ itself, so the document sits directly under the root.
        route("/.well-known/openid-configuration", c.answer);
        const auto result = await<VLKServiceConfiguration>([&](auto callback) {
            VLKAuthorizationService::discoverServiceConfigurationForIssuer(url(base_), std::move(callback));
        });
        ASSERT_TRUE(result.isFailure()) << c.what;
        EXPECT_EQ(result.error().code(), VLKErrorCode::networkError) << c.what;
        // The description goes on with the document's address, which varies with the port, so only
        // its beginning is compared.
        EXPECT_EQ(result.error().description().rfind(c.descriptionStart, 0), 0u)
            << c.what << ": " << result.error().description();
        EXPECT_TRUE(result.error().underlyingError()) << c.what;
    }
}

TEST_F(AuthorizationServiceTest, RegistrationAnswersBecomeResponsesOrErrors) {
    // One request serves all three answers, which leaves the route as the only thing that changes.
    const VLKRegistrationRequest request({.configuration = VLKServiceConfiguration(
                                              url(base_ + "/authorize"), url(base_ + "/token"), std::nullopt,
                                              url(base_ + "/register")),
                                          .redirectURIs = {url(kRedirect)}});
    const auto registerOnce = [&] {
        return await<VLKRegistrationResponse>([&](auto callback) {
            VLKAuthorizationService::performRegistrationRequest(request, nullptr, std::move(callback));
        });
    };
    // Success is not tied to 200; a registration answered with 201 is read as well.
    route("/register", {{"status", 201}, {"json", {{"client_id", "new-client"}}}});
    const auto registered = registerOnce();
    ASSERT_TRUE(registered.isSuccess()) << registered.error().description();
    EXPECT_EQ(registered.value().clientID(), "new-client");

    route("/register", {{"status", 400}, {"json", {{"error", "no_such_thing"}}}});
    const auto refused = registerOnce();
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(refused.error().domain(), VLKOAuthRegistrationErrorDomain);
    // An error name that the library does not know becomes "other" but stays in the registration
    // domain, so the refusal is still recognisable as one.
    EXPECT_EQ(refused.error().code(), VLKErrorCodeOAuth::other);

    // The status is fine but "client_id" is missing, and without it a registration has no use.
    route("/register", {{"status", 200}, {"json", {{"client_secret", "s"}}}});
    EXPECT_EQ(registerOnce().error().code(), VLKErrorCode::registrationResponseConstructionError);
}

}  // namespace
}  // namespace velk::oidc
