// The state manager over a signed-in state: its tokens as the validator judges them, JWT decoding, renewal and the
// introspection, revocation and user-info calls against the Python endpoint, which decodes every form body with
// Python's own form parser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "OidcClient/Client/VelkUserAgent.h"
#include "Platform/Encoding.h"

namespace velk::oidc {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Judges no date expired, so only the manager's own check of the present is left.
class NeverExpired : public VLKTokenValidator {
public:
    bool isDateExpired(const std::optional<platform::Date>&, VLKTokenKind) const override { return false; }
    bool isIssuedAtDateValid(const std::optional<platform::Date>&, VLKTokenKind) const override { return true; }
};

using ObjectResult = platform::Result<VelkOidcStateManager::JsonObject, VelkOidcError>;

// Every test talks to the Python endpoint at base_: route() sets the answer for a path, and
// takeRequests() hands over what arrived since it was last called. The helpers below turn the
// manager's callback methods into plain return values.
class VelkOidcStateManagerTest : public EndpointTest {
protected:
    // A state signed in at the endpoint (issuer base_, no discovery document) with the token answer.
    std::shared_ptr<VelkOidcStateManager> signedIn(const Json& answer,
                                                   std::optional<VLKServiceConfiguration> config = std::nullopt) {
        // A test that passes no configuration gets one without a discovery document, so the
        // manager has to derive its endpoints from the issuer.
        const auto request = signInRequest(config.value_or(configuration(base_)));
        const VLKAuthorizationResponse authorization(request, {{"code", "c0de"}, {"state", *request.state()}});
        const auto state =
            VLKAuthState::create({.authorizationResponse = authorization,
                                  .tokenResponse = VLKTokenResponse(authorization.tokenExchangeRequest(), answer)});
        return VelkOidcStateManager::create(state, platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    }

    // The argument is the number of seconds from now to the expiry and may be negative:
    // idToken(-1) was issued 60 seconds ago and ran out one second ago. The audience is
    // "client-1", the client that the sign-in request uses.
    static std::string idToken(double expiresFromNow) {
        const auto now = platform::Date::now().timeIntervalSince1970();
        return pyjwtTokens(Json::array({{{"iss", "https://org.example"},
                                         {"sub", "00u1"},
                                         {"aud", "client-1"},
                                         {"iat", now - 60},
                                         {"exp", now + expiresFromNow}}}))
            .at(0);
    }

    // Pumps the main queue until the callback that `start` hands on has run there, once, after the call returned.
    template <class... A>
    std::tuple<A...> answer(const std::type_identity_t<std::function<void(std::function<void(A...)>)>>& start) {
        // Collects every call instead of keeping the last one, so that a callback that runs twice
        // can be told from one that runs once.
        std::vector<std::tuple<A...>> calls;
        // The parameter type is wrapped in type_identity_t to keep it out of template deduction.
        // Callers spell out the callback's types, and a plain lambda then converts to the
        // std::function.
        start([&](A... values) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            calls.emplace_back(std::move(values)...);
        });
        // Checked before the loop is pumped: a callback made from inside the call itself would
        // already have left an entry here.
        EXPECT_TRUE(calls.empty()) << "reported after the call has returned";
        EXPECT_TRUE(runUntil([&] { return !calls.empty(); }));
        // Runs what is still queued on the main queue, which gives a wrongly repeated callback the
        // chance to appear before the count is checked.
        runLoop_->runPending();
        // Throws because there is no value to return: front() on an empty vector would be
        // undefined behaviour.
        if (calls.size() != 1) throw std::runtime_error("expected one callback");
        return std::move(calls.front());
    }

    ObjectResult introspect(VelkOidcStateManager& manager, const std::optional<std::string>& token) {
        return std::get<0>(answer<ObjectResult>([&](auto done) { manager.introspect(token, done); }));
    }
    std::pair<bool, std::optional<VelkOidcError>> revoke(VelkOidcStateManager& manager,
                                                         const std::optional<std::string>& token) {
        auto [revoked, error] =
            answer<bool, std::optional<VelkOidcError>>([&](auto done) { manager.revoke(token, done); });
        // The error is a structured binding into the tuple, so it has to be moved explicitly to
        // avoid a copy.
        return std::make_pair(revoked, std::move(error));
    }
    ObjectResult user(VelkOidcStateManager& manager) {
        return std::get<0>(answer<ObjectResult>([&](auto done) { manager.getUser(done); }));
    }
};

TEST_F(VelkOidcStateManagerTest, TokensAreWhatTheValidatorAndThePresentAllow) {
    // An access token needs a future expiry date to be handed out: a missing one and one five
    // seconds in the past both give nullopt. The refresh token below comes back without any date.
    EXPECT_EQ(signedIn({{"access_token", "at"}})->accessToken(), std::nullopt) << "no expiry date counts as absent";
    EXPECT_EQ(signedIn({{"access_token", "at"}, {"expires_in", -5}})->accessToken(), std::nullopt);
    EXPECT_EQ(signedIn({{"access_token", "at"}, {"expires_in", 3600}})->accessToken(), "at");
    EXPECT_EQ(signedIn({{"refresh_token", "rt"}})->refreshToken(), "rt");

    const auto valid = idToken(3600);
    EXPECT_EQ(signedIn({{"id_token", valid}})->idToken(), valid);

    const auto manager = signedIn({{"id_token", idToken(-1)}});
    // With this validator no date counts as expired, so the nullopt below can only come from the
    // manager's own comparison of the token's expiry with the present.
    manager->setTokenValidator(std::make_shared<NeverExpired>());
    EXPECT_EQ(manager->idToken(), std::nullopt) << "expired a second ago, whatever the validator says";
    // validateToken() returns the error, if there is one. A value therefore means that the token
    // was refused, and an empty result, as for the valid token at the end, means that it passed.
    const auto expired = manager->validateToken(idToken(-1));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->kind(), VelkOidcError::Kind::JWTValidationError);
    EXPECT_EQ(expired->description(), "Could not validate the JWT: ID Token expired");
    // A missing token and one whose middle section cannot be decoded are told apart from an
    // expired one by their kind: the failure comes before there are any claims to judge.
    for (const auto& malformed : {std::optional<std::string>(), std::optional<std::string>("a.b.c")}) {
        const auto error = manager->validateToken(malformed);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), VelkOidcError::Kind::JWTDecodeError);
    }
    EXPECT_FALSE(manager->validateToken(valid));
}

TEST(VelkOidcStateManagerDecodeTest, DecodesTheClaimsSection) {
    // {"s":"~~~???"} in base64url (by Python) holds both "-" and "_", and no padding.
    const auto decoded = VelkOidcStateManager::decodeJWT("e30.eyJzIjoifn5-Pz8_In0.sig");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), (Json{{"s", "~~~???"}}));

    // A text without a usable claims section gives an empty object, not an error, so callers
    // cannot take success as proof that there were claims.
    EXPECT_EQ(VelkOidcStateManager::decodeJWT("no-dots").value(), Json::object());
    EXPECT_EQ(VelkOidcStateManager::decodeJWT("..only..").value(), Json::object());

    const auto list = platform::encoding::base64UrlEncode(platform::bytesFromString("[1]"));
    // Neither section is base64url: "!" is outside the alphabet, and a lone "a" carries 6 bits,
    // too few for one byte.
    for (const auto* token : {"e30.!!!.sig", "e30.a.sig"}) {
        const auto refused = VelkOidcStateManager::decodeJWT(token);
        ASSERT_FALSE(refused) << token;
        EXPECT_EQ(refused.error().domain(), VelkOidcError::errorDomain()) << token;
        EXPECT_EQ(refused.error().code(), VelkOidcError::kGeneralCode) << token;
    }
    // "[1]" is valid JSON but not an object, and is refused with the client's own error domain.
    // The token has no signature section, and decoding gets as far as the claims all the same.
    EXPECT_EQ(VelkOidcStateManager::decodeJWT("e30." + list).error().domain(), VelkOidcError::errorDomain());
    // The base64url is sound here and only the JSON inside breaks off, so the error comes from a
    // later step than the ones above.
    const auto notJson = VelkOidcStateManager::decodeJWT(
        "e30." + platform::encoding::base64UrlEncode(platform::bytesFromString("{\"a\":")));
    ASSERT_FALSE(notJson);
    EXPECT_NE(notJson.error().domain(), VelkOidcError::errorDomain()) << "the JSON parser's own error";
}

TEST_F(VelkOidcStateManagerTest, RenewedTokensWithFormCharactersReachTheServerIntact) {
    // Tokens as a Python token endpoint hands them out, with characters that mean something in a form body.
    route("/oauth2/v1/token", {{"json",
                                {{"access_token", "at+1/2==&scope=all"},
                                 {"refresh_token", "rt 2+&client_id=other"},
                                 {"token_type", "Bearer"},
                                 {"expires_in", 3600}}}});
    route("/oauth2/v1/introspect", {{"json", {{"active", true}}}});
    route("/oauth2/v1/revoke", {{"status", 200}});
    const auto manager = signedIn({{"access_token", "old"}, {"refresh_token", "rt-1"}, {"expires_in", 3600}});

    // Renewal updates the manager in place and reports that same object, so references to it held
    // elsewhere see the new tokens.
    const auto renewed = std::get<0>(answer<platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>>(
        [&](auto done) { manager->renew(done); }));
    ASSERT_TRUE(renewed) << renewed.error().description();
    EXPECT_EQ(renewed.value(), manager);
    EXPECT_EQ(manager->accessToken(), "at+1/2==&scope=all");

    // Sent unescaped, this token would reach the form parser as "at 1/2==" with an extra field
    // scope=all: "+" stands for a space and "&" starts a new field. The refresh token below would
    // likewise smuggle in a second client_id.
    const auto introspected = introspect(*manager, manager->accessToken());
    ASSERT_TRUE(introspected) << introspected.error().description();
    EXPECT_EQ(introspected.value(), (Json{{"active", true}}));
    EXPECT_EQ(revoke(*manager, manager->refreshToken()), std::make_pair(true, std::optional<VelkOidcError>()));

    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 3u);
    // The refresh went out with the token from the sign-in, before the new one took its place. The
    // parsed form holds a list for each field, since a field may occur more than once.
    EXPECT_EQ(requests[0]["form"]["refresh_token"], Json::array({"rt-1"}));
    EXPECT_EQ(requests[1]["path"], "/oauth2/v1/introspect");
    // Comparing the whole form, not single fields, also catches any additional field that a badly
    // escaped token would create.
    EXPECT_EQ(requests[1]["form"], (Json{{"token", {"at+1/2==&scope=all"}}, {"client_id", {"client-1"}}}));
    EXPECT_EQ(requests[2]["path"], "/oauth2/v1/revoke");
    EXPECT_EQ(requests[2]["form"], (Json{{"token", {"rt 2+&client_id=other"}}, {"client_id", {"client-1"}}}));
    for (const auto& request : {requests[1], requests[2]}) {
        EXPECT_EQ(request["method"], "POST");
        EXPECT_THAT(request["headers"].dump(), HasSubstr(R"(["Accept","application/json"])"));
        EXPECT_THAT(request["headers"].dump(), HasSubstr(R"(["Content-Type","application/x-www-form-urlencoded"])"));
    }

    // A refused refresh.
    route("/oauth2/v1/token", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}});
    const auto refused = std::get<0>(answer<platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>>(
        [&](auto done) { manager->renew(done); }));
    ASSERT_FALSE(refused);
    // The server's 400 is wrapped: callers see one kind for a failed renewal, with the underlying
    // cause after the fixed prefix of the description.
    EXPECT_EQ(refused.error().kind(), VelkOidcError::Kind::errorFetchingFreshTokens);
    EXPECT_THAT(refused.error().description(), StartsWith("Error fetching fresh tokens: "));
}

TEST_F(VelkOidcStateManagerTest, RevocationAnswers) {
    route("/oauth2/v1/revoke", {{"status", 200}});
    const auto manager = signedIn({{"access_token", "at"}, {"expires_in", 3600}});
    // Whether the token was revoked and whether there was an error are separate results. An object
    // with members, such as one naming an unsupported token type, gives false without any error,
    // so callers must look at both.
    const struct {
        const char* name;
        Json answer;
        bool revoked;
        std::optional<VelkOidcError::Kind> error;
    } cases[] = {
        {"empty body", {{"status", 200}}, true, std::nullopt},
        {"empty object", {{"json", Json::object()}}, true, std::nullopt},
        {"object with members", {{"json", {{"error", "unsupported_token_type"}}}}, false, std::nullopt},
        {"refused", {{"status", 503}}, false, VelkOidcError::Kind::api},
    };
    for (const auto& row : cases) {
        route("/oauth2/v1/revoke", row.answer);
        const auto [revoked, error] = revoke(*manager, "at");
        EXPECT_EQ(revoked, row.revoked) << row.name;
        EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, row.error) << row.name;
    }
    // Drops the requests of the rows above, so that the final check sees only what the call
    // without a token sent, which is nothing.
    takeRequests();
    const auto [revoked, error] = revoke(*manager, std::nullopt);
    EXPECT_FALSE(revoked);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VelkOidcError::Kind::noBearerToken);
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(VelkOidcStateManagerTest, UserInfoIsAskedWithTheAccessTokenAsBearer) {
    route("/oauth2/v1/userinfo", {{"json", {{"sub", "00u1"}, {"name", "Ann"}}}});
    const auto manager = signedIn({{"access_token", "at-1"}, {"expires_in", 3600}});
    const auto claims = user(*manager);
    ASSERT_TRUE(claims) << claims.error().description();
    EXPECT_EQ(claims.value(), (Json{{"sub", "00u1"}, {"name", "Ann"}}));
    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    // The access token travels in the Authorization header alone; the body stays empty although a
    // form content type is declared.
    EXPECT_EQ(requests[0]["body"], "");
    const auto headers = requests[0]["headers"].dump();
    // Each pair is dumped in the same form as the recorded header list and looked up as a
    // substring, so neither the order of the headers nor additional ones matter.
    for (const auto& field : {Json::array({"Accept", "application/json"}),
                              Json::array({"Content-Type", "application/x-www-form-urlencoded"}),
                              Json::array({"Authorization", "Bearer at-1"}),
                              Json::array({"User-Agent", VelkUserAgent::userAgentHeaderValue()})}) {
        EXPECT_THAT(headers, HasSubstr(field.dump()));
    }

    // The token text is the same as before, but its expiry date has passed, so the manager treats
    // it as absent and reports noBearerToken without contacting the server.
    const auto expired = signedIn({{"access_token", "at-1"}, {"expires_in", -1}});
    const auto refused = user(*expired);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VelkOidcError::Kind::noBearerToken);
    EXPECT_TRUE(takeRequests().empty()) << "nothing is sent without a valid access token";
}

TEST_F(VelkOidcStateManagerTest, EndpointsComeFromTheDiscoveryDocumentOrTheIssuer) {
    Json document = discoveryDocument();
    document["issuer"] = base_;
    document["authorization_endpoint"] = base_ + "/authorize";
    document["token_endpoint"] = base_ + "/token";
    document["jwks_uri"] = base_ + "/keys";
    // Deliberately differs from the path derived from the issuer, /oauth2/v1/introspect. Only the
    // custom path has a route here, so the answer shows that the document's endpoint takes
    // precedence.
    document["introspection_endpoint"] = base_ + "/custom/introspect";
    const VLKServiceConfiguration discovered(VLKServiceDiscovery::fromDictionary(document).value());
    route("/custom/introspect", {{"json", {{"active", false}}}});
    const auto manager = signedIn({{"access_token", "at"}, {"expires_in", 3600}}, discovered);
    EXPECT_EQ(introspect(*manager, "at").value(), (Json{{"active", false}}));
    EXPECT_EQ(takeRequests().at(0)["path"], "/custom/introspect");

    // No authorization response: neither a discovery document nor an issuer to find an endpoint with.
    const auto bare = VelkOidcStateManager::create(VLKAuthState::create({}), platform::kSecAttrAccessibleWhenUnlocked);
    EXPECT_EQ(introspect(*bare, "at").error().kind(), VelkOidcError::Kind::noIntrospectionEndpoint);
    EXPECT_EQ(revoke(*bare, "at").second->kind(), VelkOidcError::Kind::noRevocationEndpoint);
    // This state lacks an endpoint as well, yet the missing token is what gets reported: the token
    // is checked first.
    EXPECT_EQ(introspect(*bare, std::nullopt).error().kind(), VelkOidcError::Kind::noBearerToken);
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(VelkOidcStateManagerTest, TheDelegateReachesTheRestCallerAndTheState) {
    const auto manager = signedIn({{"access_token", "at"}, {"expires_in", 3600}});
    const auto delegate = std::make_shared<RecordingDelegate>();
    // One call sets the delegate in two places, on the manager and on its auth state, so that
    // requests made by either can be customised.
    manager->setRequestCustomizationDelegate(delegate);
    EXPECT_EQ(manager->requestCustomizationDelegate(), delegate);
    EXPECT_EQ(manager->authState()->delegate(), delegate);
    route("/oauth2/v1/introspect", {{"status", 401}});
    // An error status without further detail is described by the platform's text for that status.
    // The delegate is shown the 401 exactly once.
    EXPECT_EQ(introspect(*manager, "at").error().description(), platform::HttpResponse::localizedString(401));
    EXPECT_EQ(delegate->statuses(), std::vector<int>{401});
}

}  // namespace
}  // namespace velk::oidc
