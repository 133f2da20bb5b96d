// The client's configuration: its keys, derived configurations, equality, the property list it can be read from,
// the endpoint lookup, and the session it installs (no redirects followed, no cookies kept).

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "OidcClient/Client/VelkUserAgent.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"
#include "Platform/Bundle.h"

namespace velk::oidc {
namespace {

using namespace testing;
using namespace quarnel::testsupport;

TEST(VelkOidcConfigTest, RequiredKeysAreCheckedAndTheRestBecomeAdditionalParameters) {
    const struct {
        const char* name;
        // Each row spoils one key of a valid set: nullopt removes the key, a text replaces its
        // value.
        std::map<std::string, std::optional<std::string>> changes;
    } refused[] = {
        {"empty client", {{"clientId", ""}}},
        {"no client", {{"clientId", std::nullopt}}},
        {"no scopes", {{"scopes", std::nullopt}}},
        {"empty scopes", {{"scopes", ""}}},
        {"no issuer", {{"issuer", std::nullopt}}},
        {"empty issuer", {{"issuer", ""}}},
        {"issuer with a space", {{"issuer", "https://org example"}}},
        {"no redirect", {{"redirectUri", std::nullopt}}},
        {"redirect not a URL", {{"redirectUri", "not a url"}}},
    };
    // Missing, empty and malformed values all give the same kind. The issuer is handed out as
    // text, yet must parse as a URL, as the row with the space shows.
    for (const auto& row : refused) {
        const auto made = VelkOidcConfig::initWith(withChanges(requiredKeys(), row.changes));
        ASSERT_FALSE(made) << row.name;
        EXPECT_EQ(made.error().kind(), VelkOidcError::Kind::missingConfigurationValues) << row.name;
    }

    const auto plain = makeConfig();
    EXPECT_EQ(plain->clientId(), "client-1");
    EXPECT_EQ(plain->issuer(), "https://org.example");
    EXPECT_EQ(plain->scopes(), "openid profile");
    EXPECT_EQ(plain->redirectUri().string(), "http://localhost:65112/login/callback");
    EXPECT_EQ(plain->logoutRedirectUri(), std::nullopt);
    EXPECT_EQ(plain->additionalParams(), VelkOidcConfig::Parameters{}) << "empty, never absent";
    EXPECT_FALSE(plain->noSSO());
    EXPECT_TRUE(plain->tokenValidator());

    // logoutRedirectUri has a member of its own, so of the two added keys only login_hint lands
    // among the additional parameters.
    const auto extended = makeConfig(withChanges(
        requiredKeys(), {{"login_hint", "ann@org.example"}, {"logoutRedirectUri", "http://localhost:65112/bye"}}));
    EXPECT_EQ(extended->additionalParams(), (VelkOidcConfig::Parameters{{"login_hint", "ann@org.example"}}));
    EXPECT_EQ(extended->logoutRedirectUri()->string(), "http://localhost:65112/bye");

    // Unlike redirectUri, which is refused when malformed, this key is optional. The bad value
    // must not slip into the additional parameters either.
    const auto badLogout = VelkOidcConfig::initWith(withChanges(requiredKeys(), {{"logoutRedirectUri", "a b"}}));
    ASSERT_TRUE(badLogout) << "a logout URI that is no URL is dropped without error";
    EXPECT_EQ(badLogout.value()->logoutRedirectUri(), std::nullopt);
    EXPECT_EQ(badLogout.value()->additionalParams(), VelkOidcConfig::Parameters{});
}

TEST(VelkOidcConfigTest, MakeConfigurationMergesParametersAndKeepsIdentityDelegateAndNoSSO) {
    const auto source = makeConfig(
        withChanges(requiredKeys(),
                    {{"login_hint", "ann"}, {"prompt", "none"}, {"logoutRedirectUri", "http://localhost:65112/bye"}}));
    // Set outside the parameters, so the test can tell which of these settings a derived
    // configuration takes over: noSSO and the delegate, not the validator.
    source->setNoSSO(true);
    // This pointer must live to the end of the test: the configuration holds the delegate weakly
    // and would answer null without it.
    const auto delegate = std::make_shared<RecordingDelegate>();
    source->setRequestCustomizationDelegate(delegate);
    const auto customValidator = std::make_shared<VLKDefaultTokenValidator>();
    source->setTokenValidator(customValidator);

    const auto same = source->makeConfiguration({});
    ASSERT_TRUE(same);
    EXPECT_EQ(same.value(), source) << "an empty map gives the same object";

    // The new map wins over the source's: prompt goes from "none" to "login", acr_values is added
    // and login_hint stays.
    const auto derived = source->makeConfiguration({{"prompt", "login"}, {"acr_values", "phr"}});
    ASSERT_TRUE(derived);
    const auto& made = *derived.value();
    EXPECT_NE(derived.value(), source);
    EXPECT_EQ(made.additionalParams(),
              (VelkOidcConfig::Parameters{{"login_hint", "ann"}, {"prompt", "login"}, {"acr_values", "phr"}}));
    EXPECT_EQ(made.clientId(), source->clientId());
    EXPECT_EQ(made.issuer(), source->issuer());
    EXPECT_EQ(made.scopes(), source->scopes());
    EXPECT_EQ(made.redirectUri(), source->redirectUri());
    EXPECT_EQ(made.logoutRedirectUri(), source->logoutRedirectUri());
    EXPECT_TRUE(made.noSSO());
    EXPECT_EQ(made.requestCustomizationDelegate(), delegate);
    EXPECT_NE(made.tokenValidator(), customValidator) << "a derived configuration has its own default validator";
}

TEST(VelkOidcConfigTest, EqualityComparesEverythingButTheDelegateAndTheValidator) {
    const auto first = makeConfig();
    const auto second = makeConfig();
    EXPECT_TRUE(*first == *second);
    second->setTokenValidator(std::make_shared<VLKDefaultTokenValidator>());
    second->setRequestCustomizationDelegate(std::make_shared<RecordingDelegate>());
    EXPECT_TRUE(*first == *second);
    // second stays unequal from here on, so each later check builds a new configuration that
    // differs from first in one value.
    second->setNoSSO(true);
    EXPECT_FALSE(*first == *second);
    EXPECT_FALSE(*first == *makeConfig(withChanges(requiredKeys(), {{"prompt", "login"}})));
    EXPECT_FALSE(*first == *makeConfig(withChanges(requiredKeys(), {{"logoutRedirectUri", "http://localhost/x"}})));
    EXPECT_FALSE(*first == *makeConfig(withChanges(requiredKeys(), {{"scopes", "openid"}})));
}

// Whoever sets a delegate must keep it alive. The reset drops the last owner, and the
// configuration then answers null instead of a dangling pointer.
TEST(VelkOidcConfigTest, TheDelegateIsHeldWeakly) {
    const auto config = makeConfig();
    auto delegate = std::make_shared<RecordingDelegate>();
    config->setRequestCustomizationDelegate(delegate);
    delegate.reset();
    EXPECT_EQ(config->requestCustomizationDelegate(), nullptr);
}

TEST(VelkOidcConfigTest, EndpointLookup) {
    // One entry of each sort: a URL, which is taken as it is; a number, which counts as absent and
    // leads to the issuer; a text that is no URL, which gives nothing, with no fallback.
    const Json discovery = {{"revocation_endpoint", "https://org.example/custom/revoke"},
                            {"introspection_endpoint", 42},
                            {"userinfo_endpoint", "not a url"}};
    // The path built from an issuer depends on its text. A trailing slash is dropped; a bare host
    // gets "/oauth2/v1/revoke" added, while an issuer ending in "/oauth2/default" already has the
    // first part and gets just "/v1/userinfo". With neither an entry nor an issuer there is no
    // address.
    const struct {
        ServerEndpoint kind;
        std::optional<Json> discovery;
        std::optional<std::string> issuer;
        std::optional<std::string> expected;
    } cases[] = {
        {ServerEndpoint::revocation, discovery, "https://org.example", "https://org.example/custom/revoke"},
        {ServerEndpoint::introspection, discovery, "https://org.example/", "https://org.example/oauth2/v1/introspect"},
        {ServerEndpoint::userInfo, discovery, "https://org.example", std::nullopt},
        {ServerEndpoint::revocation, std::nullopt, "https://org.example/", "https://org.example/oauth2/v1/revoke"},
        {ServerEndpoint::userInfo, std::nullopt, "https://org.example/oauth2/default",
         "https://org.example/oauth2/default/v1/userinfo"},
        {ServerEndpoint::userInfo, std::nullopt, "https://org.example/oauth2/",
         "https://org.example/oauth2/v1/userinfo"},
        {ServerEndpoint::introspection, Json::object(), std::nullopt, std::nullopt},
    };
    for (const auto& row : cases) {
        const auto found = endpointURL(row.kind, row.discovery, row.issuer);
        // Compared as optional texts, so that no address can be an expected result too. The kind
        // is cast because a scoped enum has no stream output.
        EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, row.expected)
            << row.issuer.value_or("(no issuer)") << " kind " << static_cast<int>(row.kind);
    }
}

// Property lists written by Python's plistlib, in both formats.
class VelkOidcConfigPlistTest : public ::testing::Test {
protected:
    // The contents travel as JSON, which keeps numbers and arrays what they are in the property
    // list. With -c the arguments start at sys.argv[1]: path, contents, then the name of the
    // plistlib format constant.
    void writePlist(const std::string& name, const Json& contents, const std::string& format) {
        const auto result =
            runCommand({VELK_PYTHON, "-c",
                        "import json, plistlib, sys\n"
                        "with open(sys.argv[1], 'wb') as out:\n"
                        "    plistlib.dump(json.loads(sys.argv[2]), out, fmt=getattr(plistlib, sys.argv[3]))\n",
                        (resources_.path() / (name + ".plist")).string(), contents.dump(), format},
                       ErrorOutput::merge);
        // Leaves this helper only; the calling test goes on after a failed write.
        ASSERT_TRUE(result.succeeded()) << result.output;
    }

    // Must stay above resourcesFolder_: members are built in this order, and the next one reads
    // its path.
    TemporaryDirectory resources_{"oidc-plist"};
    // Makes the bundle look for its resources in the temporary directory.
    ScopedEnvironment resourcesFolder_{platform::Bundle::kResourcesDirectoryVariable, resources_.path().string()};
};

TEST_F(VelkOidcConfigPlistTest, ReadsTheNamedPropertyListOfTheResources) {
    Json keys = Json::object();
    for (const auto& [key, value] : requiredKeys()) keys[key] = value;
    keys["login_hint"] = "ann";
    // defaultConfiguration() takes no name and reads this one, "Velk"; fromPlist is given the name
    // of the other.
    writePlist("Velk", keys, "FMT_XML");
    writePlist("Binary", keys, "FMT_BINARY");
    Json notText = keys;
    // One value that is no text makes the whole list fail to parse; it is neither converted nor
    // skipped.
    notText["max_age"] = 3600;
    writePlist("NotText", notText, "FMT_XML");
    writePlist("NotADictionary", Json::array({"clientId"}), "FMT_XML");
    // The temporary stream closes at the end of the statement, so the cut-off text is written out
    // before it is read.
    std::ofstream(resources_.path() / "Broken.plist") << "<plist><dict><key>clientId</key>";
    writePlist("Incomplete", {{"clientId", "client-1"}}, "FMT_BINARY");

    for (const auto& made : {VelkOidcConfig::defaultConfiguration(), VelkOidcConfig::fromPlist("Binary")}) {
        ASSERT_TRUE(made) << made.error().description();
        EXPECT_TRUE(*made.value() == *makeConfig(withChanges(requiredKeys(), {{"login_hint", "ann"}})));
    }
    // Three causes stay apart: no such file, a file that does not hold a dictionary of texts, and
    // a proper dictionary that lacks required keys.
    const struct {
        const char* name;
        VelkOidcError::Kind expected;
    } refused[] = {
        {"Missing", VelkOidcError::Kind::noPListGiven},
        {"NotText", VelkOidcError::Kind::pListParseFailure},
        {"NotADictionary", VelkOidcError::Kind::pListParseFailure},
        {"Broken", VelkOidcError::Kind::pListParseFailure},
        {"Incomplete", VelkOidcError::Kind::missingConfigurationValues},
    };
    for (const auto& row : refused) {
        const auto made = VelkOidcConfig::fromPlist(row.name);
        ASSERT_FALSE(made) << row.name;
        EXPECT_EQ(made.error().kind(), row.expected) << row.name;
    }
}

class VelkOidcConfigSessionTest : public EndpointTest {
protected:
    // Sends the request on the installed session and waits for its answer on the main queue.
    platform::HttpResult send(platform::HttpRequest request) {
        std::optional<platform::HttpResult> answer;
        VLKURLSessionProvider::session()
            ->dataTask(std::move(request),
                       [&answer](platform::HttpResult result) {
                           EXPECT_TRUE(platform::MainQueue::isMainThread()) << "the session delivers on the main queue";
                           answer = std::move(result);
                       })
            ->resume();
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
        return std::move(*answer);
    }
};

TEST_F(VelkOidcConfigSessionTest, TheInstalledSessionFollowsNoRedirectKeepsNoCookieAndSendsTheUserAgent) {
    route("/moved", {{"status", 302}, {"text", "moved"}, {"headers", {{"Location", "{base}/target"}}}});
    route("/target", {{"text", "fetched"}});
    route("/cookie", {{"text", "set"}, {"headers", {{"Set-Cookie", "session=abc; Path=/"}}}});
    route("/next", {{"text", "next"}});
    // Set only while makeConfig installs the session and taken back before the first request. A
    // session that looked the value up at send time would therefore fail the check at the end.
    VelkUserAgent::setUserAgentValue("Quarnel/9.9 (test)");
    (void)makeConfig();
    VelkUserAgent::setUserAgentValue(std::nullopt);

    const auto moved = send(platform::HttpRequest(url(base_ + "/moved")));
    ASSERT_TRUE(moved) << moved.error().description();
    // The caller gets the 302 itself, with its body and Location, and decides what to do next.
    EXPECT_EQ(moved.value().statusCode, 302);
    EXPECT_EQ(platform::stringFromBytes(moved.value().body), "moved");
    EXPECT_EQ(moved.value().headers.value("Location"), base_ + "/target");

    ASSERT_TRUE(send(platform::HttpRequest(url(base_ + "/cookie"))));
    // Goes to the same host with a path the cookie covers, so a session that kept it would send it
    // here.
    ASSERT_TRUE(send(platform::HttpRequest(url(base_ + "/next"))));

    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 3u) << "the redirect target was never fetched";
    EXPECT_EQ(requests[0]["path"], "/moved");
    EXPECT_EQ(requests[2]["path"], "/next");
    for (const auto& request : requests) {
        bool sentAgent = false;
        for (const auto& field : request["headers"]) {
            EXPECT_NE(field[0].get<std::string>(), "Cookie") << request["path"];
            if (field[0] == "User-Agent") sentAgent = field[1] == "Quarnel/9.9 (test)";
        }
        EXPECT_TRUE(sentAgent) << "the User-Agent of the moment the session was installed";
    }
    // Asks the delegate directly too: an empty answer means that the redirect is not performed.
    EXPECT_FALSE(VelkOidcConfig::RedirectBlockingURLSessionDelegate::shared().willPerformHTTPRedirection(
        moved.value(), platform::HttpRequest(url(base_ + "/target"))));
}

TEST_F(VelkOidcConfigSessionTest, ARefusedConfigurationLeavesTheSessionAsItWas) {
    // The session is shared through the provider, so the parameters must be checked before it is
    // replaced.
    const auto before = VLKURLSessionProvider::session();
    EXPECT_FALSE(VelkOidcConfig::initWith(withChanges(requiredKeys(), {{"scopes", ""}})));
    EXPECT_EQ(VLKURLSessionProvider::session(), before);
    (void)makeConfig();
    // An accepted configuration does install a new one, which shows that the comparison above can
    // tell the difference.
    EXPECT_NE(VLKURLSessionProvider::session(), before);
}

}  // namespace
}  // namespace velk::oidc
