// The client facade against a real OpenID provider (npm oidc-provider on loopback) and a real browser (Debian's
// Chromium, headless, driven by npm playwright-core): the provider's own login and consent pages, its real 302 to
// our loopback listener, our 302 on to the success page. Then the sign-out sequence against the same provider, with
// the browser step coming back as a URL event.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BrowserTestSupport.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "OidcClient/Client/VelkOidc.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "Platform/Application.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"

namespace velk::oidc {
namespace {

using namespace testing;
using namespace quarnel::testsupport;
using SignInResult = VelkOidc::SignInResult;

// Judges every access token expired, as a clock past its expiry would.
class ExpiredAccessTokens : public VLKTokenValidator {
public:
    bool isDateExpired(const std::optional<platform::Date>&, VLKTokenKind kind) const override {
        return kind == VLKTokenKind::VLKTokenKindAccessToken;
    }
    bool isIssuedAtDateValid(const std::optional<platform::Date>&, VLKTokenKind) const override { return true; }
};

class VelkOidcProviderTest : public MainQueueTest {
protected:
    void SetUp() override {
        MainQueueTest::SetUp();
        ASSERT_TRUE(findProgram("chromium")) << "Debian's chromium is not installed: run scripts/install-deps";
        port_ = freeLoopbackPort();
        provider_.emplace(Json{{"redirectUris", {"http://localhost:" + std::to_string(port_) + "/"}},
                               {"postLogoutRedirectUris", {"{issuer}/quarnel-auth/signed-out"}},
                               {"refreshTokens", true}});
        browser_.emplace(provider_->node());
        successURL_ = provider_->issuer() + "/quarnel-auth/success";
        signedOutURL_ = provider_->issuer() + "/quarnel-auth/signed-out";
        config_ = makeConfig({{"clientId", "quarnel-test"},
                              {"issuer", provider_->issuer()},
                              {"scopes", "openid profile"},
                              {"redirectUri", "http://localhost:65112/login/callback"},
                              {"logoutRedirectUri", signedOutURL_}});
        client_ = VelkOidc::create(config_).value();
        previousHook_ = platform::Application::setActivationHook([this](platform::ApplicationActivationOptions options) {
            events_.push_back("activated " + std::to_string(options.rawValue));
        });
    }
    void TearDown() override {
        platform::Application::setActivationHook(previousHook_);
        platform::UrlEventDispatcher::remove();
        MainQueueTest::TearDown();
    }

    VelkRedirectServerConfiguration listenerConfiguration() const {
        return VelkRedirectServerConfiguration(url(successURL_), port_, "localhost");
    }

    // A browser sign-in through the facade; the browser lands on the success page.
    std::shared_ptr<VelkOidcStateManager> signIn() {
        openerAnswer_ = [this](const platform::Url& opened) {
            browser_->open(opened, successURL_);
            return true;
        };
        std::optional<SignInResult> signedIn;
        client_->signInWithBrowser(listenerConfiguration(), [&](SignInResult result) {
            events_.push_back("callback");
            activeInCallback_ = client_->hasActiveBrowserSession();
            signedIn = std::move(result);
        });
        const std::size_t runs = browser_->runs().size();
        EXPECT_TRUE(runUntil([&] { return signedIn && browser_->runs().size() > runs; }, std::chrono::seconds(90)));
        if (!signedIn) throw std::runtime_error("the sign-in never called back");
        if (!*signedIn) throw std::runtime_error("sign-in failed: " + signedIn->error().description());
        return signedIn->value();
    }

    // Runs a sign-out sequence to its completion.
    std::pair<std::vector<std::uint64_t>, std::pair<bool, VelkSignOutOptions>> signOut(
        VelkSignOutOptions options, const std::shared_ptr<VelkOidcStateManager>& manager) {
        std::vector<std::uint64_t> progress;
        std::vector<std::pair<bool, VelkSignOutOptions>> completions;
        client_->signOut(
            options, manager, [&](VelkSignOutOptions step) { progress.push_back(step.rawValue); },
            [&](bool success, VelkSignOutOptions failed) { completions.emplace_back(success, failed); });
        EXPECT_TRUE(runUntil([&] { return !completions.empty(); }, std::chrono::seconds(90)));
        runLoop_->runPending();
        if (completions.size() != 1) throw std::runtime_error("expected one completion");
        return {progress, completions.front()};
    }

    std::uint16_t port_ = 0;
    std::optional<OidcProvider> provider_;
    std::optional<BackgroundBrowser> browser_;
    std::string successURL_;
    std::string signedOutURL_;
    std::shared_ptr<VelkOidcConfig> config_;
    std::shared_ptr<VelkOidc> client_;
    std::vector<std::string> events_;
    bool activeInCallback_ = false;
    platform::Application::ActivationHook previousHook_;
};

// Every regular file under the folder whose bytes hold the text.
std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

TEST_F(VelkOidcProviderTest, SignsInWithTheBrowserThroughTheLoopbackListener) {
    const SystemLogRecorder systemLog;
    const auto manager = signIn();

    // Tokens: the ID token passes the manager's check; issuer, audience and nonce were checked on the exchange.
    ASSERT_TRUE(manager->accessToken());
    ASSERT_TRUE(manager->refreshToken());
    const auto idToken = manager->idToken();
    ASSERT_TRUE(idToken);
    EXPECT_FALSE(manager->validateToken(idToken));
    const auto authorization = manager->authState()->lastAuthorizationResponse();
    ASSERT_TRUE(authorization);
    const auto claims = VLKIDToken::fromString(*idToken);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->nonce(), authorization->request().nonce());
    EXPECT_EQ(claims->issuer().string(), provider_->issuer());
    // The request carried the listener's base URL, whatever the configuration's redirectUri says.
    EXPECT_EQ(authorization->request().redirectURL()->string(), "http://localhost:" + std::to_string(port_) + "/");

    // The browser was sent on to the success page; the application came to the front before the caller heard.
    ASSERT_EQ(browser_->runs().size(), 1u);
    EXPECT_TRUE(browser_->runs()[0].succeeded);
    EXPECT_EQ(browser_->runs()[0].landedOn.rfind(successURL_, 0), 0u) << browser_->runs()[0].landedOn;
    EXPECT_EQ(events_, (std::vector<std::string>{"activated 3", "callback"}));
    EXPECT_TRUE(activeInCallback_);
    EXPECT_FALSE(client_->hasActiveBrowserSession());

    // No secret of the exchange reached the system log or a file of the test's home.
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"code", *authorization->authorizationCode()},
        {"code verifier", *authorization->request().codeVerifier()},
        {"access token", *manager->accessToken()},
        {"ID token", *idToken},
        {"refresh token", *manager->refreshToken()}};
    for (const auto& [name, secret] : secrets) {
        for (const auto& message : systemLog.messages()) {
            EXPECT_EQ(message.find(secret), std::string::npos) << "the " << name << " was logged: " << message;
        }
        for (const char* home : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            if (const char* folder = std::getenv(home)) {
                EXPECT_TRUE(filesHolding(folder, secret).empty()) << "the " << name << " is in a file of " << home;
            }
        }
    }
}

TEST_F(VelkOidcProviderTest, SignOutSequenceRevokesEndsTheSessionAndRemovesTheStoredState) {
    const auto keychain = std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                               std::vector<std::string>{"TEAM.group.a"});
    const platform::ScopedStandardKeychain installed(keychain);
    const auto manager = signIn();
    ASSERT_TRUE(manager->writeToSecureStorage());

    // An access token past its expiry cannot be revoked; the keychain step is skipped after that failure.
    manager->setTokenValidator(std::make_shared<ExpiredAccessTokens>());
    const auto [expiredProgress, expired] =
        signOut({VelkSignOutOptions::removeFromStorage, VelkSignOutOptions::revokeAccess}, manager);
    EXPECT_EQ(expiredProgress, std::vector<std::uint64_t>{1});
    EXPECT_EQ(expired, std::make_pair(false, VelkSignOutOptions::revokeAccess));
    EXPECT_TRUE(VelkOidcStateManager::readFromSecureStorage(*config_));

    // All four steps, the browser's coming back to the configuration's logout URI as a URL event.
    manager->setTokenValidator(config_->tokenValidator());
    openerAnswer_ = [this](const platform::Url& opened) {
        browser_->open(opened, signedOutURL_, /*dispatchLandingURL=*/true);
        return true;
    };
    const auto [progress, completed] = signOut(VelkSignOutOptions::all, manager);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 4, 8}));
    EXPECT_EQ(completed, std::make_pair(true, VelkSignOutOptions()));
    EXPECT_FALSE(VelkOidcStateManager::readFromSecureStorage(*config_));
    // The sign-out completes on the landing URL's event, which can come before the browser process has ended.
    EXPECT_TRUE(runUntil([&] { return browser_->runs().size() >= 2u; }, std::chrono::seconds(90)));
    ASSERT_EQ(browser_->runs().size(), 2u);
    EXPECT_TRUE(browser_->runs()[1].succeeded);
    settleOpens();
    EXPECT_EQ(opened_.size(), 2u);

    // Nothing to do, or only bits that name no step: one completion, at once.
    for (const auto options : {VelkSignOutOptions(), VelkSignOutOptions(std::uint64_t{0x30})}) {
        std::vector<std::pair<bool, VelkSignOutOptions>> completions;
        client_->signOut(
            options, manager, [](VelkSignOutOptions step) { ADD_FAILURE() << "step " << step.rawValue; },
            [&](bool success, VelkSignOutOptions failed) { completions.emplace_back(success, failed); });
        EXPECT_EQ(completions, (std::vector<std::pair<bool, VelkSignOutOptions>>{{true, VelkSignOutOptions()}}));
    }
}

}  // namespace
}  // namespace velk::oidc
