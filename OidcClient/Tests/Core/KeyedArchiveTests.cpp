/*
 * Checks the JSON archive that VLKKeyedArchiver writes for configurations, requests and responses,
 * and what it refuses to read back. The builders use fixed values and a fixed clock, so calling
 * one twice gives equal objects and a test can compare a restored object with a newly built one.
 * The tests then restore each model, let Python read the layout, rename the recorded classes, and
 * damage an archive one value at a time. A damaged value usually costs the whole object, while
 * absent optional values and an invalid discovery document are tolerated.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKRegistrationResponse.h"
#include "OidcClient/Core/VLKTokenResponse.h"

namespace velk::oidc {
namespace {

using namespace quarnel::testsupport;

// The last two entries use "$class" and "$url", the names the archive uses for its own markers.
// They must survive as plain data: if the reader took them for markers, the restored document
// would be lost or differ from the original.
VLKServiceConfiguration discoveredConfiguration() {
    Json document = {{"issuer", "https://org.example"},
                     {"authorization_endpoint", "https://org.example/authorize"},
                     {"token_endpoint", "https://org.example/token"},
                     {"jwks_uri", "https://org.example/keys"},
                     {"registration_endpoint", "https://org.example/register"},
                     {"response_types_supported", {"code"}},
                     {"subject_types_supported", {"public"}},
                     {"id_token_signing_alg_values_supported", {"RS256"}},
                     {"$class", "not ours"},
                     {"odd", {{"$url", 1}}}};
    return VLKServiceConfiguration(VLKServiceDiscovery::fromDictionary(document).value());
}

// No value is generated here, unlike a request with a random state or verifier, so every call
// returns an equal request.
VLKTokenRequest tokenRequest() {
    return VLKTokenRequest({.configuration = discoveredConfiguration(),
                            .grantType = "authorization_code",
                            .authorizationCode = "code-1",
                            .redirectURL = platform::Url::parse("http://localhost:65112/"),
                            .clientID = "client",
                            .scope = "openid profile",
                            .codeVerifier = "verifier",
                            .additionalParameters = std::map<std::string, std::string>{{"nonce", "n"}}});
}

VLKTokenResponse tokenResponse() {
    // The clock is fixed because the expiry is worked out from it: 1800000000.25 plus 3600 seconds
    // is 1800003600.25. With the real time, two calls would give different responses and the
    // equality checks would fail.
    const ManualClock clock(platform::Date(1800000000.25));
    return VLKTokenResponse(tokenRequest(),
                            {{"access_token", "at"},
                             {"expires_in", 3600},
                             {"token_type", "Bearer"},
                             {"id_token", "a.b.c"},
                             {"refresh_token", "rt"},
                             {"scope", "openid"},
                             {"extra", {{"nested", {1, 2.5, nullptr, true}}}}},
                            clock);
}

// The result of fromParameters is dereferenced directly, so changes to these parameters must leave
// a response that it accepts.
VLKRegistrationResponse registrationResponse() {
    const VLKRegistrationRequest request(
        {.configuration = discoveredConfiguration(),
         .redirectURIs = {*platform::Url::parse("http://localhost:65112/")},
         .responseTypes = std::vector<std::string>{"code"},
         .subjectType = "public",
         .initialAccessToken = "iat",
         .additionalParameters = std::map<std::string, std::string>{{"client_name", "Q"}}});
    return *VLKRegistrationResponse::fromParameters(request,
                                                    {{"client_id", "c"},
                                                     {"client_id_issued_at", 1700000000},
                                                     {"client_secret", "s"},
                                                     {"client_secret_expires_at", 0},
                                                     {"registration_access_token", "rat"},
                                                     {"registration_client_uri", "https://org.example/register/c"},
                                                     {"token_endpoint_auth_method", "client_secret_basic"},
                                                     {"logo_uri", "https://org.example/logo.png"}});
}

// The ASSERT protects the dereference after it, but it leaves only this helper, so the calling
// test goes on to the next model. Equality is tested inside EXPECT_TRUE, with the archive text as
// the message, so a failure shows what was stored.
template <class T>
void expectRoundTrip(const T& object) {
    const std::string archive = VLKKeyedArchiver::archivedData(object);
    const auto restored = VLKKeyedArchiver::unarchivedObject<T>(archive);
    ASSERT_TRUE(restored) << archive;
    EXPECT_TRUE(*restored == object) << archive;
}

TEST(KeyedArchiveTest, EveryModelRoundTrips) {
    // Objects that normally sit inside others, such as the discovery document or the request of a
    // response, are also archived at the root, so each has to record its own class.
    expectRoundTrip(discoveredConfiguration());
    expectRoundTrip(*discoveredConfiguration().discoveryDocument());
    expectRoundTrip(tokenRequest());
    expectRoundTrip(tokenResponse());
    expectRoundTrip(registrationResponse());
    expectRoundTrip(registrationResponse().request());
    // Another class at the root reads as nothing.
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenRequest>(VLKKeyedArchiver::archivedData(tokenResponse())));
    // The archive stores the moment of expiry, not the lifetime, and reading takes no clock. A
    // response restored much later therefore keeps its date, including the quarter of a second.
    EXPECT_EQ(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(VLKKeyedArchiver::archivedData(tokenResponse()))
                  ->accessTokenExpirationDate(),
              platform::Date(1800003600.25));
}

TEST(KeyedArchiveTest, PythonReadsAnArchive) {
    const std::string archive = VLKKeyedArchiver::archivedData(tokenResponse());
    // A reader that knows nothing of the C++ classes fixes the stored layout: a change of key
    // names or markers that the archiver could still read back itself fails here. With -c,
    // sys.argv[1] is the first argument after the script, which is the archive. Under "expires_in"
    // lies a date, 1800003600.25 - 978307200 = 821696400.25, not the 3600 seconds of the response.
    const auto result = runCommand({VELK_PYTHON, "-c",
                                    "import json, sys\n"
                                    "a = json.loads(sys.argv[1])\n"
                                    "print(json.dumps([a['$class'], a['expires_in']['$date'], a['request']['$class'],"
                                    " a['request']['redirect_uri']['$url'],"
                                    " a['request']['configuration']['tokenEndpoint']['$url'],"
                                    " a['additionalParameters']['extra']]))",
                                    archive},
                                   ErrorOutput::merge);
    // Error output is merged into the result, so a Python traceback appears in this message. On
    // success the output must be nothing but the JSON line, because it is parsed next.
    ASSERT_TRUE(result.succeeded()) << result.output;
    // Dates count seconds from 2001-01-01T00:00:00Z.
    EXPECT_EQ(Json::parse(result.output), Json({"VLKTokenResponse",
                                                1800003600.25 - 978307200.0,
                                                "VLKTokenRequest",
                                                "http://localhost:65112/",
                                                "https://org.example/token",
                                                {{"nested", {1, 2.5, nullptr, true}}}}));
}

TEST(KeyedArchiveTest, ClassesRecordedWithTheOtherPrefixRead) {
    std::string archive = VLKKeyedArchiver::archivedData(tokenResponse());
    // The search includes the opening quote, so only texts that begin with VLK are touched, and at
    // + 1 steps over that quote. Both prefixes have three characters, so the rest of the archive
    // does not move. The text at the old position no longer matches, so searching again from there
    // still advances.
    for (std::size_t at = archive.find("\"VLK"); at != std::string::npos; at = archive.find("\"VLK", at)) {
        archive.replace(at + 1, 3, "QLN");
    }
    // With no VLK left anywhere, a successful read can only come from accepting the other prefix.
    ASSERT_EQ(archive.find("VLK"), std::string::npos);
    const auto restored = VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(archive);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(*restored == tokenResponse());
}

TEST(KeyedArchiveTest, AValueOfTheWrongKindMakesTheArchiveUnreadable) {
    // Editing starts from an archive that reads well, so each refusal below comes from the one
    // change made to it.
    const Json archive = Json::parse(VLKKeyedArchiver::archivedData(tokenResponse()));
    // A value has to have the right shape as well as the right content: a date is an object with a
    // number under "$date", so both a bare 5 and the text "5" inside it are refused. The same goes
    // for URLs, and for classes and maps inside the nested request, where one bad value discards
    // the whole response.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> changes = {
        {"token as number", [](Json& a) { a["access_token"] = 1; }},
        {"date as number", [](Json& a) { a["expires_in"] = 5; }},
        {"date as text",
         [](Json& a) {
             a["expires_in"] = Json{{"$date", "5"}};
         }},
        {"URL not a URL",
         [](Json& a) {
             a["request"]["redirect_uri"] = Json{{"$url", "no url"}};
         }},
        {"URL as text", [](Json& a) { a["request"]["configuration"]["tokenEndpoint"] = "https://org.example/t"; }},
        {"map of numbers",
         [](Json& a) {
             a["request"]["additionalParameters"] = Json{{"n", 1}};
         }},
        {"other class", [](Json& a) { a["request"]["$class"] = "VLKRegistrationRequest"; }},
        {"no class", [](Json& a) { a["request"].erase("$class"); }},
        {"parameters a list", [](Json& a) { a["additionalParameters"] = Json::array(); }},
    };
    for (const auto& [what, change] : changes) {
        // Each change works on its own copy, so an earlier case cannot be the reason a later one
        // fails.
        Json changed = archive;
        change(changed);
        EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(changed.dump())) << what;
    }
    // Missing optional keys read as no value; missing required ones make the object nothing.
    Json withoutToken = archive;
    // An absent token leaves a response without one, whereas the same key holding a number, as in
    // the first case above, makes the response unreadable.
    withoutToken.erase("access_token");
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(withoutToken.dump())->accessToken());
    Json withoutEndpoint = archive;
    // The loss of a required endpoint two levels down travels all the way up: no configuration, so
    // no request, and so no response.
    withoutEndpoint["request"]["configuration"].erase("authorizationEndpoint");
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(withoutEndpoint.dump()));
    Json withoutRedirect = archive;
    withoutRedirect["request"].erase("redirect_uri");
    EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(withoutRedirect.dump()));
    // A stored document that no longer passes its check is left out.
    Json badDocument = archive;
    // Without its issuer the document is dropped, but the configuration stores its endpoints
    // separately and stays usable. That is why this damage, unlike the removed endpoint above,
    // does not cost the response.
    badDocument["request"]["configuration"]["discoveryDocument"]["discoveryDictionary"].erase("issuer");
    const auto withoutDocument = VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(badDocument.dump());
    ASSERT_TRUE(withoutDocument);
    EXPECT_FALSE(withoutDocument->request().configuration().discoveryDocument());
    // Empty input, broken JSON, a list, and objects without a class name as text all give no
    // value. Reading reports them through the empty result, so callers need no handler for parse
    // errors.
    for (const char* text : {"", "[]", "{}", "not json", "{\"$class\": 1}"}) {
        EXPECT_FALSE(VLKKeyedArchiver::unarchivedObject<VLKTokenResponse>(text)) << text;
    }
}

}  // namespace
}  // namespace velk::oidc
