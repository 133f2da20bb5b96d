/*
 * Checks how a client registration request is turned into JSON and into an HTTP POST, and which
 * answers are accepted as a response. The tests start from one shared set of parameters and alter
 * their own copy. A separate Python process reads the JSON body back, so the expected values don't
 * lean on the library that wrote it. Answers are handed over as JSON values, so no server takes
 * part.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Core/VLKRegistrationResponse.h"

namespace velk::oidc {
namespace {

using namespace quarnel::testsupport;

VLKServiceConfiguration registrationConfiguration() {
    return VLKServiceConfiguration(*platform::Url::parse("https://org.example/authorize"),
                                   *platform::Url::parse("https://org.example/token"), std::nullopt,
                                   platform::Url::parse("https://org.example/register"));
}

// Returned by value, so a test can change its copy freely. Grant types, the token endpoint auth
// method and the initial access token stay unset. The client name holds quotes and a non-ASCII
// letter so that escaping and UTF-8 are exercised too.
VLKRegistrationRequest::Parameters parameters() {
    return {.configuration = registrationConfiguration(),
            .redirectURIs = {*platform::Url::parse("http://localhost:65112/"),
                             *platform::Url::parse("https://app.example/callback")},
            .additionalParameters = std::map<std::string, std::string>{{"client_name", "Quarnel \"é\""}}};
}

// The body as Python's json module reads it.
Json readByPython(const platform::Bytes& body) {
    const auto result = runCommand({VELK_PYTHON, "-c",
                                    "import json, sys\n"
                                    "print(json.dumps(json.loads(sys.argv[1].encode('utf-8'))))",
                                    platform::stringFromBytes(body)},
                                   ErrorOutput::merge);
    // ASSERT macros need a void function, so a helper with a result throws instead; GoogleTest
    // reports the exception as a failure of the calling test.
    if (!result.succeeded()) throw std::runtime_error(result.output);
    return Json::parse(result.output);
}

TEST(RegistrationRequestTest, TheBodyIsJsonThatPythonReads) {
    auto with = parameters();
    with.grantTypes = std::vector<std::string>{"authorization_code", "refresh_token"};
    // Assigning replaces the whole map from parameters(), so client_name has to be listed again.
    with.additionalParameters = std::map<std::string, std::string>{
        {"application_type", "web"}, {"grant_types", "implicit"}, {"client_name", "Quarnel \"é\""}};
    with.tokenEndpointAuthMethod = "none";
    const auto body = VLKRegistrationRequest(with).JSONString();
    ASSERT_TRUE(body);
    // An additional "application_type" replaces "native"; an additional "grant_types" is itself replaced.
    EXPECT_EQ(readByPython(*body), (Json{{"redirect_uris", {"http://localhost:65112/", "https://app.example/callback"}},
                                         {"application_type", "web"},
                                         {"client_name", "Quarnel \"é\""},
                                         {"grant_types", {"authorization_code", "refresh_token"}},
                                         {"token_endpoint_auth_method", "none"}}));
    // Without the additional entry the default stays, which shows that "web" above came from the
    // override.
    EXPECT_EQ(readByPython(*VLKRegistrationRequest(parameters()).JSONString()).at("application_type"), "native");
}

TEST(RegistrationRequestTest, TheRequestPostsJsonWithTheInitialAccessTokenOnlyWhenThereIsOne) {
    const auto plain = VLKRegistrationRequest(parameters()).URLRequest();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->httpMethod, "POST");
    EXPECT_EQ(plain->url.string(), "https://org.example/register");
    EXPECT_EQ(plain->headers.value("Content-Type"), "application/json");
    EXPECT_FALSE(plain->headers.contains("Authorization"));

    auto with = parameters();
    with.initialAccessToken = "iat-1";
    EXPECT_EQ(VLKRegistrationRequest(with).URLRequest()->headers.value("Authorization"), "Bearer iat-1");

    auto broken = parameters();
    // The byte 0xff can't occur in UTF-8, so this name has no JSON form. Both calls report that
    // with an empty result, and no request with a damaged body is built.
    broken.additionalParameters = std::map<std::string, std::string>{{"client_name", "\xff"}};
    EXPECT_FALSE(VLKRegistrationRequest(broken).JSONString());
    EXPECT_FALSE(VLKRegistrationRequest(broken).URLRequest());
}

TEST(RegistrationResponseTest, AnswersMustKeepTheRulesOfRfc7591) {
    struct Case {
        const char* what;
        Json answer;
        bool accepted;
    };
    // A client secret needs an expiry that is a number, and 0 counts as one. The access token and
    // the client URI must come together, and the URI must parse. An empty object passes, so
    // client_id isn't demanded here.
    const std::vector<Case> cases = {
        {"empty", Json::object(), true},
        {"public client", {{"client_id", "c1"}, {"client_id_issued_at", 1700000000}}, true},
        {"secret with expiry 0", {{"client_secret", "s"}, {"client_secret_expires_at", 0}}, true},
        {"secret without expiry", {{"client_secret", "s"}}, false},
        {"secret with expiry as text", {{"client_secret", "s"}, {"client_secret_expires_at", "0"}}, false},
        {"token and URI",
         {{"registration_access_token", "t"}, {"registration_client_uri", "https://o.example/c"}},
         true},
        {"token without URI", {{"registration_access_token", "t"}}, false},
        {"URI without token", {{"registration_client_uri", "https://o.example/c"}}, false},
        {"token with an unreadable URI",
         {{"registration_access_token", "t"}, {"registration_client_uri", "no uri"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLKRegistrationResponse::fromParameters(VLKRegistrationRequest(parameters()), c.answer).has_value(),
                  c.accepted)
            << c.what;
    }
    // A client_id of the wrong kind doesn't reject the answer: the accessor has no value and the
    // number 7 stays among the additional parameters, beside the unknown "x". The secret and its
    // expiry are recognised, so they are missing there.
    const auto response = VLKRegistrationResponse::fromParameters(
        VLKRegistrationRequest(parameters()),
        {{"client_id", 7}, {"client_secret", "s3cretvalue"}, {"client_secret_expires_at", 0}, {"x", "y"}});
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->clientID());
    // An expiry of 0 is kept as the date at the epoch, not dropped, so callers must tell it apart
    // from a real expiry.
    EXPECT_EQ(response->clientSecretExpiresAt(), platform::Date(0));
    EXPECT_EQ(response->additionalParameters(), (Json{{"client_id", 7}, {"x", "y"}}));
    // The first six characters stay readable: "s3cretvalue" is printed as "s3cret...[redacted]".
    EXPECT_NE(response->description().find("clientSecret: s3cret...[redacted]"), std::string::npos);
    EXPECT_EQ(response->description().find("s3cretvalue"), std::string::npos);
}

}  // namespace
}  // namespace velk::oidc
