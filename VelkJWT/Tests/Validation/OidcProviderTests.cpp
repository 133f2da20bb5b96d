// Token validation against a real OpenID provider (npm oidc-provider) started on loopback with a key set this
// test generated, and tokens signed by npm jose.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "VelkJWT/RequestsAPI.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkJWT/VelkJWTValidator.h"
#include "VelkJWT/VelkJWTVerificationError.h"

namespace velk::jwt {
namespace {

using namespace quarnel::testsupport;
using testing::Json;

const std::filesystem::path kProviderScript = peerScript("oidc_provider_peer.mjs");
// The peer's own helpers run from its folder, where its npm packages are.
const CommandOptions kInPeersFolder = CommandOptions(ErrorOutput::discard).workingIn(kProviderScript.parent_path());

// The node on PATH (install-deps makes sure there is one).
std::string nodeProgram() {
    return findProgram("node").value_or("/usr/bin/node").string();
}

// The provider with a key set generated for this run.
struct Provider {
    TemporaryDirectory folder;
    std::string keySetFile = (folder.path() / "keyset.json").string();
    std::unique_ptr<PeerProcess> process;
    std::string issuer;

    static std::unique_ptr<Provider> start() {
        if (!std::filesystem::exists(kProviderScript.parent_path() / "node_modules" / "oidc-provider")) {
            throw std::runtime_error("the npm peers are not installed: run scripts/install-deps");
        }
        auto provider = std::make_unique<Provider>();
        const auto generated =
            runCommand({nodeProgram(), kProviderScript.string(), "genkeys", provider->keySetFile}, kInPeersFolder);
        if (generated.exitStatus != 0) throw std::runtime_error("the provider's key generation failed");
        PeerProcess::Options options;
        options.arguments = {nodeProgram(), kProviderScript.string(), "serve", provider->keySetFile};
        options.workingDirectory = kProviderScript.parent_path();
        provider->process = PeerProcess::start(options);
        provider->issuer = "http://127.0.0.1:" + std::to_string(provider->process->port());
        return provider;
    }
};

class OidcProviderTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { provider_.reset(); }

    void SetUp() override {
        // Started by the first test; a provider that cannot start is a broken install, never a reason to skip.
        issuer_ = provider_->issuer;
        keySetFile_ = provider_->keySetFile;
        RequestsAPI::setURLSession(platform::HttpSession::create());
    }
    void TearDown() override { RequestsAPI::setURLSession(nullptr); }

    static Json generatedKey() {
        std::ifstream in(keySetFile_);
        return Json::parse(in)["keys"][0];
    }

    static std::string sign(const Json& claims) {
        const auto signed_ =
            runCommand({node_, kProviderScript.string(), "sign", keySetFile_, claims.dump()}, kInPeersFolder);
        if (signed_.exitStatus != 0) throw std::runtime_error("jose could not sign");
        return signed_.output.substr(0, signed_.output.find('\n'));
    }

    static inline const std::string node_ = nodeProgram();
    static inline SuiteResource<Provider> provider_{&Provider::start};
    static inline std::string keySetFile_;
    static inline std::string issuer_;
};

TEST_F(OidcProviderTest, ReadsTheProvidersDiscoveryDocumentAndKeySet) {
    const auto document = RequestsAPI::discoveryDocument(issuer_);
    ASSERT_TRUE(document);
    // The whole document is read, its lists and flags included, and the members the library needs are found.
    EXPECT_EQ(RequestsAPI::discoveredIssuer(issuer_), issuer_);
    EXPECT_EQ(RequestsAPI::jwksURI(*document), issuer_ + "/jwks");
    EXPECT_THAT(document->at("id_token_signing_alg_values_supported"), ::testing::Contains("RS256"));
    EXPECT_TRUE(document->at("claims_parameter_supported").is_boolean());

    const Json generated = generatedKey();
    const auto published = Utils::key(generated["kid"], *RequestsAPI::jwksURI(*document));
    ASSERT_TRUE(published);
    EXPECT_EQ(published->at("n"), generated["n"]);
    EXPECT_EQ(published->at("e"), generated["e"]);
    // Only the public half is published.
    EXPECT_FALSE(published->count("d"));
}

TEST_F(OidcProviderTest, ATokenSignedWithThePublishedKeyValidates) {
    const auto now = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970());
    const Json claims = {{"iss", issuer_}, {"aud", "quarnel-test"}, {"sub", "user-1"}, {"exp", now + 300},
                         {"iat", now},     {"nonce", "n-1"}};
    const std::string token = sign(claims);

    auto store = std::make_shared<testing::MemoryKeyStore>();
    VelkJWTValidator validator(platform::ValueDictionary{{"issuer", issuer_ + "/"},
                                                         {"audience", "quarnel-test"},
                                                         {"exp", true},
                                                         {"iat", true},
                                                         {"leeway", 180},
                                                         {"nonce", "n-1"},
                                                         {"sub", "user-1"}});
    validator.keyStorageManager = store;
    EXPECT_TRUE(validator.isValid(token));
    EXPECT_EQ(store->text(VelkJWTValidator::kKeyRecordIdentifier), validator.keyTag(generatedKey()["kid"]));

    // The same claims under another signature do not.
    const std::string forged =
        token.substr(0, token.rfind('.') + 1) + platform::encoding::base64UrlEncode(platform::Bytes(256, 7));
    try {
        validator.isValid(forged);
        FAIL() << "a forged signature passed";
    } catch (const VelkJWTVerificationError& error) {
        EXPECT_EQ(error.errorCode(), VelkJWTVerificationError::Code::invalidSignature);
    }
}

}  // namespace
}  // namespace velk::jwt
