/*
 * Checks how an OpenID discovery document is validated, read through typed accessors and turned
 * into a service configuration. Most tests take a small valid document, change one or two members
 * and look at the resulting error or value. The last one starts a real provider in a Node process,
 * fetches its document over HTTP and follows it through parsing, the accessors, the configuration
 * and the archive. That test needs the npm packages and Python-free local tools, above all Node,
 * to be installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "OidcClient/Core/VLKServiceDiscovery.h"
#include "Platform/HttpSession.h"

namespace velk::oidc {
namespace {

using namespace quarnel::testsupport;

// These seven members are enough for a document to be accepted. Each call builds a new object, so
// a test can erase or overwrite members without affecting another.
Json minimalDocument() {
    return {{"issuer", "https://org.example"},
            {"authorization_endpoint", "https://org.example/authorize"},
            {"token_endpoint", "https://org.example/token"},
            {"jwks_uri", "https://org.example/keys"},
            {"response_types_supported", {"code"}},
            {"subject_types_supported", {"public"}},
            {"id_token_signing_alg_values_supported", {"RS256"}}};
}

TEST(ServiceDiscoveryTest, RequiredFieldsAreCheckedInOrder) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::optional<std::string> problem;  // no value: accepted
    };
    // Two kinds of check show here. The first asks whether a key is there, so a null
    // response_types_supported passes. The second asks whether certain members are URLs, so a null
    // token_endpoint or a numeric issuer fails with another message. A numeric
    // authorization_endpoint passes both; a later test shows what becomes of it.
    const std::vector<Case> cases = {
        {"complete", [](Json&) {}, std::nullopt},
        {"null values count as present", [](Json& d) { d["response_types_supported"] = nullptr; }, std::nullopt},
        {"numeric authorization endpoint", [](Json& d) { d["authorization_endpoint"] = 7; }, std::nullopt},
        {"no issuer", [](Json& d) { d.erase("issuer"); }, "Missing field: issuer"},
        {"first missing wins",
         [](Json& d) {
             // Two members go, yet one message comes back: token_endpoint is looked for before
             // jwks_uri, so it is the one named.
             d.erase("token_endpoint");
             d.erase("jwks_uri");
         },
         "Missing field: token_endpoint"},
        {"no signing algorithms", [](Json& d) { d.erase("id_token_signing_alg_values_supported"); },
         "Missing field: id_token_signing_alg_values_supported"},
        {"jwks_uri not a URL", [](Json& d) { d["jwks_uri"] = "not a url"; }, "Invalid URL: jwks_uri"},
        {"issuer a number", [](Json& d) { d["issuer"] = 1; }, "Invalid URL: issuer"},
        {"token endpoint null", [](Json& d) { d["token_endpoint"] = nullptr; }, "Invalid URL: token_endpoint"},
    };
    for (const auto& c : cases) {
        Json document = minimalDocument();
        c.change(document);
        platform::Error error;
        // The error argument may be left out, and the verdict must be the same with and without
        // it. The message itself is checked below, on the error from fromDictionary.
        EXPECT_EQ(VLKServiceDiscovery::dictionaryHasRequiredFields(document, &error), !c.problem) << c.what;
        EXPECT_EQ(VLKServiceDiscovery::dictionaryHasRequiredFields(document), !c.problem) << c.what;
        const auto discovery = VLKServiceDiscovery::fromDictionary(document);
        if (c.problem) {
            // Stops the test here, because the next lines read an error that exists only on
            // failure.
            ASSERT_TRUE(discovery.isFailure()) << c.what;
            EXPECT_EQ(discovery.error().domain(), VLKGeneralErrorDomain);
            EXPECT_EQ(discovery.error().code(), -2);
            EXPECT_EQ(discovery.error().description(), *c.problem);
        } else {
            EXPECT_TRUE(discovery.isSuccess()) << c.what;
        }
    }
}

TEST(ServiceDiscoveryTest, RefusesTextThatIsNotADocument) {
    // Code -7 means the text couldn't be read as JSON, -2 that it was read but isn't an object.
    // Bare values such as 42 fall under -7, although JSON itself allows them at the top level. The
    // 300 nested arrays are well formed and would give -2 if they were read; -7 shows that such
    // depth is refused during parsing.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"{", -7}, {"\"text\"", -7}, {"42", -7},
        {"", -7},  {"[1, 2]", -2},   {std::string(300, '[') + std::string(300, ']'), -7},
    };
    for (const auto& [text, code] : cases) {
        const auto discovery = VLKServiceDiscovery::fromJSON(text);
        ASSERT_TRUE(discovery.isFailure()) << text;
        EXPECT_EQ(discovery.error().code(), code) << text;
        // A reading failure must carry its cause along. Nothing is asked of the -2 case, where the
        // parse itself went well.
        if (code == -7) {
            EXPECT_TRUE(discovery.error().underlyingError()) << text;
        }
    }
    EXPECT_EQ(VLKServiceDiscovery::fromJSON("[]").error().description(), "Discovery document isn't a dictionary");
}

TEST(ServiceDiscoveryTest, BooleanAccessorsHaveTheirDefaults) {
    // The minimal document has none of these members, so the accessors answer with their defaults:
    // true for request_uri_parameter_supported, false for the other three.
    const auto discovery = VLKServiceDiscovery::fromDictionary(minimalDocument()).value();
    EXPECT_TRUE(discovery.requestURIParameterSupported());
    EXPECT_FALSE(discovery.claimsParameterSupported());
    EXPECT_FALSE(discovery.requestParameterSupported());
    EXPECT_FALSE(discovery.requireRequestURIRegistration());
    // Each value is the opposite of its default, so an accessor that ignored the document would
    // fail here.
    Json flipped = minimalDocument();
    flipped["request_uri_parameter_supported"] = false;
    flipped["claims_parameter_supported"] = true;
    const auto other = VLKServiceDiscovery::fromDictionary(flipped).value();
    EXPECT_FALSE(other.requestURIParameterSupported());
    EXPECT_TRUE(other.claimsParameterSupported());
}

TEST(ServiceDiscoveryTest, ANumericAuthorizationEndpointGivesAConfigurationThatCannotBeArchived) {
    Json document = minimalDocument();
    document["authorization_endpoint"] = 7;
    const VLKServiceConfiguration configuration(VLKServiceDiscovery::fromDictionary(document).value());
    // The number got through validation, but it is no URL, so the configuration has no
    // authorization endpoint while the token endpoint is still readable.
    EXPECT_FALSE(configuration.authorizationEndpoint());
    EXPECT_EQ(configuration.tokenEndpoint().string(), "https://org.example/token");
    // The loss shows up as an empty result from the round trip, not as an exception, so whoever
    // restores a configuration has to test for it.
    EXPECT_FALSE(
        VLKKeyedArchiver::unarchivedObject<VLKServiceConfiguration>(VLKKeyedArchiver::archivedData(configuration)));
}

TEST(ServiceDiscoveryTest, TheTwoEndpointConfigurationHasNoIssuer) {
    const VLKServiceConfiguration configuration(*platform::Url::parse("https://org.example/authorize"),
                                                *platform::Url::parse("https://org.example/token"));
    EXPECT_FALSE(configuration.issuer());
    // The whole text is compared, so a new field or another order in the description changes this
    // test. Absent parts are printed as (null), the document inside brackets.
    EXPECT_EQ(configuration.description(),
              "VLKServiceConfiguration authorizationEndpoint: https://org.example/authorize, tokenEndpoint: "
              "https://org.example/token, registrationEndpoint: (null), endSessionEndpoint: (null), "
              "discoveryDocument: [(null)]");
}

// The discovery document of a real OpenID provider (npm oidc-provider), started on loopback.
TEST(ServiceDiscoveryTest, ReadsTheDocumentOfARealProvider) {
    const auto script = peerScript("oidc_provider_peer.mjs");
    // Checked first so that a missing installation fails with a hint on what to run, not with an
    // obscure error from Node.
    ASSERT_TRUE(std::filesystem::exists(script.parent_path() / "node_modules" / "oidc-provider"))
        << "the npm peers are not installed: run scripts/install-deps";
    // Declared before the provider, so it is destroyed after it: locals go in reverse order, and
    // the key file outlives the process that was given its path.
    TemporaryDirectory folder;
    const std::string keySet = (folder.path() / "keyset.json").string();
    const std::string node = findProgram("node").value_or("/usr/bin/node").string();
    // The key set must be written before the provider starts, since "serve" is given the same
    // path.
    ASSERT_TRUE(runCommand({node, script.string(), "genkeys", keySet},
                           CommandOptions(ErrorOutput::merge).workingIn(script.parent_path()))
                    .succeeded());
    PeerProcess::Options options;
    options.arguments = {node, script.string(), "serve", keySet};
    options.workingDirectory = script.parent_path();
    const auto provider = PeerProcess::start(options);
    const std::string issuer = "http://127.0.0.1:" + std::to_string(provider->port());

    const auto answer = platform::HttpSession::create()->sendSynchronously(
        platform::HttpRequest(*platform::Url::parse(issuer + "/.well-known/openid-configuration")));
    ASSERT_TRUE(answer.isSuccess()) << answer.error().description();
    ASSERT_EQ(answer.value().statusCode, 200);
    const auto parsed = VLKServiceDiscovery::fromJSONData(answer.value().body);
    ASSERT_TRUE(parsed.isSuccess()) << parsed.error().description();
    // A reference into parsed, which therefore has to stay alive until the end of the test.
    const auto& discovery = parsed.value();

    EXPECT_EQ(discovery.issuer()->string(), issuer);
    EXPECT_EQ(discovery.authorizationEndpoint()->string(), issuer + "/auth");
    EXPECT_EQ(discovery.tokenEndpoint()->string(), issuer + "/token");
    EXPECT_EQ(discovery.jwksURL()->string(), issuer + "/jwks");
    EXPECT_EQ(discovery.userinfoEndpoint()->string(), issuer + "/me");
    EXPECT_EQ(discovery.endSessionEndpoint()->string(), issuer + "/session/end");
    EXPECT_FALSE(discovery.registrationEndpoint());  // registration is off in the harness
    EXPECT_THAT(discovery.responseTypesSupported()->get<std::vector<std::string>>(), ::testing::Contains("code"));
    EXPECT_THAT(discovery.IDTokenSigningAlgorithmValuesSupported()->get<std::vector<std::string>>(),
                ::testing::Contains("RS256"));
    EXPECT_THAT(discovery.scopesSupported()->get<std::vector<std::string>>(), ::testing::Contains("openid"));
    EXPECT_THAT(discovery.grantTypesSupported()->get<std::vector<std::string>>(),
                ::testing::Contains("authorization_code"));
    EXPECT_TRUE(discovery.subjectTypesSupported()->is_array());
    EXPECT_TRUE(discovery.tokenEndpointAuthMethodsSupported()->is_array());
    EXPECT_TRUE(discovery.claimsSupported()->is_array());
    EXPECT_TRUE(discovery.responseModesSupported()->is_array());
    // Here at() throws if the member is missing, so the provider must state it. The next two
    // checks use value() with the accessor's own default, false and then true, and so hold whether
    // or not the member is present.
    EXPECT_EQ(discovery.claimsParameterSupported(),
              discovery.discoveryDictionary().at("claims_parameter_supported").get<bool>());
    EXPECT_EQ(discovery.requestParameterSupported(),
              discovery.discoveryDictionary().value("request_parameter_supported", false));
    EXPECT_EQ(discovery.requestURIParameterSupported(),
              discovery.discoveryDictionary().value("request_uri_parameter_supported", true));
    // A provider may leave these members out, so their kind is checked only when they are there.
    for (const auto& absent : {discovery.acrValuesSupported(), discovery.displayValuesSupported(),
                               discovery.userinfoEncryptionAlgorithmValuesSupported()}) {
        if (absent) {
            EXPECT_TRUE(absent->is_array());
        }
    }
    EXPECT_FALSE(discovery.OPTosURI());

    // The configuration made from it keeps the document and survives the archive.
    const VLKServiceConfiguration configuration(discovery);
    EXPECT_EQ(configuration.issuer()->string(), issuer);
    const auto restored =
        VLKKeyedArchiver::unarchivedObject<VLKServiceConfiguration>(VLKKeyedArchiver::archivedData(configuration));
    // Must hold before the comparison, which dereferences the restored object.
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, configuration);
}

}  // namespace
}  // namespace velk::oidc
