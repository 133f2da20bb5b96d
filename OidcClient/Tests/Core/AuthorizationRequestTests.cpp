/*
 * Exercises the values that go into an authorization request and what is made of the answer.
 * Requests are built with generated PKCE, state and nonce values, turned into a URL, and compared
 * item by item with the expected query. A redirect query or a JSON object then becomes a response,
 * from which the token exchange request is derived. That exchange reuses the verifier and redirect
 * of the original request, so request and response have to stay together, also through the
 * archive. No network is involved.
 */
#include <gtest/gtest.h>

#include "AuthorizationTestSupport.h"
#include "OidcClient/Core/VLKAuthorizationResponse.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceDiscovery.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"

namespace velk::oidc {
namespace {

using namespace testing;

std::vector<platform::UrlQueryItem> queryItems(const platform::Url& requestURL) {
    // A URL without a query gives an empty list, so a comparison fails in the ordinary way.
    return platform::UrlComponents(requestURL).queryItems().value_or(std::vector<platform::UrlQueryItem>{});
}

// S256 is the SHA-256 of the verifier's ASCII text in base64url without padding. Using the
// published pair catches mistakes that comparing the function with itself would miss, such as
// plain base64 or a trailing "=".
TEST(AuthorizationRequestTest, TheS256ChallengeOfTheRfc7636ExampleVerifierIsTheExampleChallenge) {
    EXPECT_EQ(VLKAuthorizationRequest::codeChallengeS256ForVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Without a verifier there is no challenge either.
    EXPECT_FALSE(VLKAuthorizationRequest::codeChallengeS256ForVerifier(std::nullopt));
}

TEST(AuthorizationRequestTest, EachRequestGetsFreshPkceStateAndNonceValues) {
    const auto first = signInRequest();
    const auto second = signInRequest();
    for (const auto* request : {&first, &second}) {
        // Unpadded base64url turns 32 bytes into 43 characters: 256 bits at 6 per character is
        // 42.7, rounded up. RFC 7636 allows no shorter verifier than 43.
        EXPECT_EQ(request->codeVerifier()->size(), 43u);
        EXPECT_EQ(request->state()->size(), 43u);
        EXPECT_EQ(request->nonce()->size(), 43u);
        EXPECT_EQ(request->codeChallenge(), VLKAuthorizationRequest::codeChallengeS256ForVerifier(request->codeVerifier()));
        EXPECT_EQ(request->codeChallengeMethod(), "S256");
        EXPECT_EQ(request->scope(), "openid profile");
        // State guards the redirect and nonce the ID token, so one value must not serve for both.
        EXPECT_NE(request->state(), request->nonce());
    }
    EXPECT_NE(first.codeVerifier(), second.codeVerifier());
    EXPECT_NE(first.codeChallenge(), second.codeChallenge());
    EXPECT_NE(first.state(), second.state());
    EXPECT_NE(first.nonce(), second.nonce());
}

TEST(AuthorizationRequestTest, OnlyTheThreeCodeResponseTypesAreSupported) {
    // The two combined types name the same set in either order, and both orders are accepted.
    for (const char* type : {"code", "code id_token", "id_token code"}) {
        EXPECT_TRUE(VLKAuthorizationRequest::isSupportedResponseType(type)) << type;
    }
    // Matching is exact: upper case, a doubled space and empty text are refused, as are types that
    // would put an access token in the redirect.
    for (const char* type : {"CODE", "token", "id_token", "code  id_token", "code token", ""}) {
        EXPECT_FALSE(VLKAuthorizationRequest::isSupportedResponseType(type)) << type;
        // An unsupported type yields no request at all, so later code need not check the type
        // again.
        EXPECT_FALSE(VLKAuthorizationRequest::fromParameters(
            {.configuration = configuration(), .clientID = "client-1", .responseType = type}))
            << type;
    }
}

TEST(AuthorizationRequestTest, TheURLListsTheParametersInOrderAndAddsDuplicatesAsSecondValues) {
    // Two of the extra parameters share a name with parameters that the request sets itself, which
    // is the case of interest here.
    const auto request = signInRequest(configuration(), std::map<std::string, std::string>{
                                                            {"response_type", "token"},
                                                            {"state", "extra"},
                                                            {"login_hint", "ann@example.com"},
                                                        });
    const auto requestURL = request.authorizationRequestURL();
    ASSERT_TRUE(requestURL);
    EXPECT_EQ(requestURL->string().rfind("https://org.example/oauth2/v1/authorize?", 0), 0u);
    // A repeated name joins the place where it first appeared. "response_type" is set before the
    // extras, so "code" precedes "token"; the request's own state is added after them, so "extra"
    // comes first. The extras themselves follow the map's alphabetical order.
    const std::vector<platform::UrlQueryItem> expected = {
        {"response_type", "code"},
        {"response_type", "token"},
        {"client_id", "client-1"},
        {"login_hint", "ann@example.com"},
        {"state", "extra"},
        {"state", request.state()},
        {"redirect_uri", kRedirect},
        {"scope", "openid profile"},
        {"nonce", request.nonce()},
        {"code_challenge", request.codeChallenge()},
        {"code_challenge_method", "S256"},
    };
    EXPECT_EQ(queryItems(*requestURL), expected);
    // The verifier stays with the client until the exchange. In the URL it would defeat the
    // challenge that is sent there.
    EXPECT_EQ(requestURL->string().find(*request.codeVerifier()), std::string::npos);
}

TEST(AuthorizationRequestTest, AnEmptyScopeIsSentAndTheSecretNeverIs) {
    // No redirect URL is given, which the scheme check further down relies on.
    const auto request = *VLKAuthorizationRequest::withGeneratedValues({
        .configuration = configuration(),
        .clientID = "client-1",
        .clientSecret = "s3cr3t-value",
        .scopes = {},
        .responseType = "code",
    });
    const auto items = queryItems(*request.authorizationRequestURL());
    // An empty scope list still sends "scope" with empty text, which differs from leaving the
    // parameter out.
    EXPECT_NE(std::find(items.begin(), items.end(), platform::UrlQueryItem{"scope", ""}), items.end());
    EXPECT_EQ(request.authorizationRequestURL()->string().find("s3cr3t"), std::string::npos);
    // The scheme is taken from the redirect URL, so without one there is none.
    EXPECT_EQ(request.redirectScheme(), std::nullopt);
    EXPECT_EQ(signInRequest().redirectScheme(), "http");
}

TEST(AuthorizationRequestTest, AConfigurationWithoutAnAuthorizationEndpointGivesNoURL) {
    // The endpoint is present but is a number. The document is still read, and the problem shows
    // only when a URL is asked for.
    auto document = VLKServiceDiscovery::fromDictionary({{"issuer", "https://org.example"},
                                                         {"authorization_endpoint", 7},
                                                         {"token_endpoint", "https://org.example/token"},
                                                         {"jwks_uri", "https://org.example/keys"},
                                                         {"response_types_supported", {"code"}},
                                                         {"subject_types_supported", {"public"}},
                                                         {"id_token_signing_alg_values_supported", {"RS256"}}});
    ASSERT_TRUE(document);
    const auto request = signInRequest(VLKServiceConfiguration(document.value()));
    EXPECT_FALSE(request.authorizationRequestURL());
    // The description has to cope with the missing URL too, and prints a placeholder for it.
    EXPECT_NE(request.description().find("request: (null)"), std::string::npos);
}

TEST(AuthorizationResponseTest, ReadsARedirectQuery) {
    const auto request = signInRequest();
    // "state" appears twice, so the dictionary holds a list for it and plain text for the other
    // names.
    const auto query = VLKURLQueryComponent::fromPercentEncodedQuery(
        "code=SplxlOBeZQQYbYS6WxSbIA&state=a&state=b&expires_in=3600&scope=openid&extra=1");
    const VLKAuthorizationResponse response(request, platform::json::fromValue(platform::Value(query.dictionaryValue())));
    EXPECT_EQ(response.authorizationCode(), "SplxlOBeZQQYbYS6WxSbIA");
    // A list is not text, so the response takes no state from it and keeps ["a","b"] among the
    // additional parameters. Neither value can then pass for the state that was sent.
    EXPECT_FALSE(response.state());
    EXPECT_EQ(response.additionalParameters().at("state"), Json({"a", "b"}));
    // Query values are text, so "expires_in" is never a date here.
    EXPECT_FALSE(response.accessTokenExpirationDate());
    EXPECT_EQ(response.additionalParameters().at("expires_in"), "3600");
    EXPECT_EQ(response.additionalParameters().at("extra"), "1");
    EXPECT_EQ(response.scope(), "openid");
    // The description shows the start of the code, here "Splxl", which is enough to recognise it
    // in a log but not to redeem it.
    EXPECT_EQ(response.description().find("SplxlOBeZQQYbYS6WxSbIA"), std::string::npos);
    EXPECT_NE(response.description().find("authorizationCode: Splxl"), std::string::npos);
}

TEST(AuthorizationResponseTest, TheTokenExchangeCarriesTheCodeTheVerifierAndTheRedirect) {
    const auto request = signInRequest();
    const VLKAuthorizationResponse response(request, {{"code", "c0de"}, {"state", *request.state()}});
    // Parameters given here go into the exchange alone and do not change the response.
    const auto exchange = response.tokenExchangeRequestWithAdditionalParameters(
        std::map<std::string, std::string>{{"resource", "r"}});
    EXPECT_EQ(exchange.grantType(), "authorization_code");
    EXPECT_EQ(exchange.authorizationCode(), "c0de");
    EXPECT_EQ(exchange.codeVerifier(), request.codeVerifier());
    EXPECT_EQ(exchange.redirectURL(), request.redirectURL());
    EXPECT_EQ(exchange.clientID(), "client-1");
    // The exchange names no scope, although the request asked for "openid profile"; the grant
    // behind the code already fixes it.
    EXPECT_FALSE(exchange.scope());
    EXPECT_EQ(exchange.additionalParameters(), (std::map<std::string, std::string>{{"resource", "r"}}));

    // Asking for an exchange without a code is a caller's mistake, so it throws rather than
    // returning an error.
    const VLKAuthorizationResponse withoutCode(request, {{"state", *request.state()}});
    try {
        (void)withoutCode.tokenExchangeRequest();
        FAIL() << "no exception";
    } catch (const VLKProgrammingError& error) {
        EXPECT_STREQ(error.what(),
                     "Attempted to create a token exchange request from an authorization response with no "
                     "authorization code.");
    }
}

TEST(AuthorizationResponseTest, RequestAndResponseRoundTripThroughTheArchive) {
    const auto request = signInRequest(configuration(), std::map<std::string, std::string>{{"login_hint", "x"}});
    // A number for "expires_in" becomes an expiry date, unlike the text of a redirect query. The
    // boolean checks that additional values keep their JSON type.
    const VLKAuthorizationResponse response(
        request, {{"code", "c0de"}, {"state", *request.state()}, {"expires_in", 300}, {"flag", true}});
    ASSERT_TRUE(response.accessTokenExpirationDate());
    const auto read = VLKKeyedArchiver::unarchivedObject<VLKAuthorizationResponse>(
        VLKKeyedArchiver::archivedData(response));
    ASSERT_TRUE(read);
    // Equality covers the original request as well, since the archive of a response carries it.
    EXPECT_EQ(*read, response);

    // A stored request whose response type is no longer supported reads as nothing.
    auto archive = Json::parse(VLKKeyedArchiver::archivedData(request));
    // Archives can outlive a change in what is supported, so reading applies the same response
    // type rule as creating a request.
    archive["response_type"] = "token";
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKAuthorizationRequest>(archive.dump()));
}

}  // namespace
}  // namespace velk::oidc
