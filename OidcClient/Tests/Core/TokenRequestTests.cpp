/*
 * Checks how a token request is written as a form POST, where the client's credentials go, and how
 * the answer is read into a token response. Two builders supply a code exchange and a refresh;
 * Python decodes the bodies and the Basic header, so the encoding is judged by an independent
 * reader. Response tests pass JSON straight to the constructor with a clock set by hand, which
 * makes expiry dates exact. Descriptions are searched for secrets that must not be printed.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Client/VelkUserAgent.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKTokenResponse.h"

namespace velk::oidc {
namespace {

using namespace quarnel::testsupport;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const platform::Url kRedirect = *platform::Url::parse("http://localhost:65112/");

VLKServiceConfiguration tokenConfiguration() {
    return VLKServiceConfiguration(*platform::Url::parse("https://org.example/oauth2/v1/authorize"),
                                   *platform::Url::parse("https://org.example/oauth2/v1/token"),
                                   platform::Url::parse("https://org.example"));
}

// Without a secret the client ID travels in the body; with one it moves to the Authorization
// header. The client ID holds a space and a colon, and the hint a plus sign, because these come
// out wrong if the encoding is skipped. Designated initializers must follow the order in which the
// fields are declared.
VLKTokenRequest exchange(std::optional<std::string> secret = std::nullopt) {
    return VLKTokenRequest({.configuration = tokenConfiguration(),
                            .grantType = "authorization_code",
                            .authorizationCode = "SplxlOBeZQQYbYS6WxSbIA",
                            .redirectURL = kRedirect,
                            .clientID = "0oa quarnel:1",
                            .clientSecret = std::move(secret),
                            .codeVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                            .additionalParameters = std::map<std::string, std::string>{{"login_hint", "a+b@c.d"}}});
}

// Has neither a redirect URL nor a secret, so its client ID is sent in the body.
VLKTokenRequest refresh() {
    return VLKTokenRequest({.configuration = tokenConfiguration(),
                            .grantType = "refresh_token",
                            .clientID = "0oa1",
                            .scope = "openid profile",
                            .refreshToken = "tGzv3JOkF0XG5Qx2TlKWIA",
                            .additionalParameters = std::map<std::string, std::string>{{"device", "x"}}});
}

// The body as Python's parse_qsl reads it, in order.
Pairs parsedByPython(const platform::HttpRequest& request) {
    // With strict_parsing a malformed field raises an error instead of being skipped. A parameter
    // with an empty value is still dropped silently, because keep_blank_values is off by default,
    // so this helper can't show one.
    const auto result = runCommand({VELK_PYTHON, "-c",
                                    "import json, sys, urllib.parse\n"
                                    "print(json.dumps(urllib.parse.parse_qsl(sys.argv[1], strict_parsing=True)))",
                                    platform::stringFromBytes(*request.httpBody)},
                                   ErrorOutput::merge);
    if (!result.succeeded()) throw std::runtime_error(result.output);
    Pairs pairs;
    // A list of pairs, not a map, so that order and repeated names survive for the comparison.
    for (const auto& pair : Json::parse(result.output)) pairs.emplace_back(pair[0], pair[1]);
    return pairs;
}

TEST(TokenRequestTest, BodiesHoldTheirParametersInOrderAsPythonReadsThem) {
    const auto exchangeRequest = exchange().URLRequest();
    EXPECT_EQ(parsedByPython(exchangeRequest), (Pairs{{"grant_type", "authorization_code"},
                                                      {"redirect_uri", "http://localhost:65112/"},
                                                      {"code", "SplxlOBeZQQYbYS6WxSbIA"},
                                                      {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"},
                                                      {"login_hint", "a+b@c.d"},
                                                      {"client_id", "0oa quarnel:1"}}));
    EXPECT_FALSE(exchangeRequest.headers.contains("Authorization"));
    EXPECT_EQ(parsedByPython(refresh().URLRequest()), (Pairs{{"grant_type", "refresh_token"},
                                                             {"scope", "openid profile"},
                                                             {"refresh_token", "tGzv3JOkF0XG5Qx2TlKWIA"},
                                                             {"device", "x"},
                                                             {"client_id", "0oa1"}}));
}

TEST(TokenRequestTest, ARequestIsAFormPostWithTheUserAgentOfTheMoment) {
    VelkUserAgent::setUserAgentValue("Quarnel/1.0 test");
    const auto request = refresh().URLRequest();
    // The setting is shared by the whole process, so it is cleared before the checks begin. The
    // request built above must keep the old value, while the one built on the last line must carry
    // the default again.
    VelkUserAgent::setUserAgentValue(std::nullopt);
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.url.string(), "https://org.example/oauth2/v1/token");
    EXPECT_EQ(request.headers.value("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(request.headers.value("User-Agent"), "Quarnel/1.0 test");
    EXPECT_EQ(refresh().URLRequest().headers.value("User-Agent"), VelkUserAgent::userAgentHeaderValue());
}

TEST(TokenRequestTest, AConfidentialClientSendsFormEncodedBasicCredentials) {
    const auto request = exchange("s3cr:et pass").URLRequest();
    const auto authorization = request.headers.value("Authorization");
    ASSERT_TRUE(authorization);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The six characters it confirms are cut off by substr(6) below.
    ASSERT_EQ(authorization->rfind("Basic ", 0), 0u);
    // Python undoes the base64 and the form encoding of each half.
    const auto result = runCommand({VELK_PYTHON, "-c",
                                    "import base64, json, sys, urllib.parse\n"
                                    "user, _, password = base64.b64decode(sys.argv[1], validate=True).decode()"
                                    ".partition(':')\n"
                                    "print(json.dumps([user, password, urllib.parse.unquote_plus(user),"
                                    " urllib.parse.unquote_plus(password)]))",
                                    authorization->substr(6)},
                                   ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    // The first two entries are the halves as sent, the last two the same halves decoded.
    EXPECT_EQ(Json::parse(result.output), Json({"0oa+quarnel%3A1", "s3cr%3Aet+pass", "0oa quarnel:1", "s3cr:et pass"}));
    // The client identifies itself in one place: once the header carries the ID, the body must not
    // repeat it.
    for (const auto& [name, value] : parsedByPython(request)) EXPECT_NE(name, "client_id");
}

TEST(TokenRequestTest, TheDescriptionRedactsTheCodeTheVerifierAndTheRefreshToken) {
    const std::string printed = exchange().description();
    EXPECT_NE(printed.find("URL: https://org.example/oauth2/v1/token, HTTPBody: grant_type=authorization_code"),
              std::string::npos)
        << printed;
    // The code is shortened to its first six characters before the body is encoded, which is why
    // the brackets of "[redacted]" appear as %5B and %5D.
    EXPECT_NE(printed.find("code=SplxlO...%5Bredacted%5D"), std::string::npos) << printed;
    // Searches for the complete values, since a short prefix may be printed. Both requests are
    // tested against all three, although each contains only its own.
    for (const std::string secret :
         {"SplxlOBeZQQYbYS6WxSbIA", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "tGzv3JOkF0XG5Qx2TlKWIA"}) {
        EXPECT_EQ(exchange().description().find(secret), std::string::npos);
        EXPECT_EQ(refresh().description().find(secret), std::string::npos);
    }
}

TEST(TokenRequestTest, ACodeExchangeWithoutARedirectUrlIsAProgrammingError) {
    // Neither call gives a redirect URL and just the grant type differs, so the exception is tied
    // to the code exchange. It comes from the constructor, before any request is built.
    EXPECT_THROW(
        VLKTokenRequest({.configuration = tokenConfiguration(), .grantType = "authorization_code", .clientID = "c"}),
        VLKProgrammingError);
    EXPECT_NO_THROW(
        VLKTokenRequest({.configuration = tokenConfiguration(), .grantType = "refresh_token", .clientID = "c"}));
}

TEST(TokenResponseTest, MembersOfTheWrongKindEndInTheAdditionalParameters) {
    const ManualClock clock(platform::Date(1800000000));
    // Wrong kinds are not converted: the text "3600" gives no expiry date, and the number 12 no
    // access token. Such members stay, unchanged, among the additional parameters, null included,
    // while the valid token_type and scope are taken out.
    const Json answer = {{"access_token", 12},    {"expires_in", "3600"}, {"token_type", "Bearer"},
                         {"id_token", {"a"}},     {"scope", "openid"},    {"refresh_token", nullptr},
                         {"extra", {{"k", true}}}};
    const VLKTokenResponse response(refresh(), answer, clock);
    EXPECT_FALSE(response.accessToken());
    EXPECT_FALSE(response.accessTokenExpirationDate());
    EXPECT_FALSE(response.idToken());
    EXPECT_FALSE(response.refreshToken());
    EXPECT_EQ(response.tokenType(), "Bearer");
    EXPECT_EQ(response.scope(), "openid");
    EXPECT_EQ(response.additionalParameters(), (Json{{"access_token", 12},
                                                     {"expires_in", "3600"},
                                                     {"id_token", {"a"}},
                                                     {"refresh_token", nullptr},
                                                     {"extra", {{"k", true}}}}));
    // An empty answer still gives an empty object here, not null.
    EXPECT_EQ(VLKTokenResponse(refresh(), Json::object(), clock).additionalParameters(), Json::object());
}

TEST(TokenResponseTest, ExpiresInCountsWholeSecondsFromNow) {
    const ManualClock clock(platform::Date(1800000000.5));
    // The lifetime loses its fraction but the clock keeps its own: 3600.9 becomes 3600, and
    // 1800000000.5 + 3600 = 1800003600.5. Rounding would give 1800003601.5. A half is exact in
    // binary, so comparing with == is sound.
    for (const Json& expiresIn : {Json(3600), Json(3600.9)}) {
        const VLKTokenResponse response(refresh(), {{"access_token", "at"}, {"expires_in", expiresIn}}, clock);
        ASSERT_TRUE(response.accessTokenExpirationDate()) << expiresIn;
        EXPECT_EQ(response.accessTokenExpirationDate()->timeIntervalSince1970(), 1800003600.5) << expiresIn;
    }
    // A boolean isn't taken as the number 1, which would mean a lifetime of one second.
    EXPECT_FALSE(VLKTokenResponse(refresh(), {{"expires_in", true}}, clock).accessTokenExpirationDate());
}

TEST(TokenResponseTest, TheDescriptionRedactsTheTokens) {
    // Tokens of two lengths: the long ones keep six characters, as in "eyJraW...[redacted]", while
    // "short" has only five and is hidden completely, since a prefix would reveal all of it.
    const VLKTokenResponse response(exchange(), {{"access_token", "eyJraWQiOiJhY2Nlc3MifQ.payload.sig"},
                                                 {"id_token", "eyJhbGciOiJSUzI1NiJ9.x.y"},
                                                 {"refresh_token", "short"},
                                                 {"token_type", "Bearer"}});
    const std::string printed = response.description();
    EXPECT_NE(printed.find("accessToken: \"eyJraW...[redacted]\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("idToken: \"eyJhbG...[redacted]\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("refreshToken: \"[redacted]\""), std::string::npos) << printed;
    EXPECT_EQ(printed.find("payload"), std::string::npos);
    // The response was made from a code exchange, so its description must not give away the
    // authorization code of that request either.
    EXPECT_EQ(printed.find("SplxlOBeZQQYbYS6WxSbIA"), std::string::npos);
}

}  // namespace
}  // namespace velk::oidc
