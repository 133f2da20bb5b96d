// The whole browser sign-in: a real OpenID provider (npm oidc-provider) with the application's client and scopes,
// Debian's Chromium signing in on the provider's own pages, the OIDC client's loopback listener, and the ID token
// checked by the token library against the provider's key set.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <condition_variable>

#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"
#include "Platform/Workspace.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;

// Hands every URL the application opens to the browser driver, which signs in until it reaches the success page.
class BrowserOpener {
public:
    explicit BrowserOpener(std::string successPrefix) : successPrefix_(std::move(successPrefix)) {
        previous_ = platform::Workspace::setOpener([this](const platform::Url& url) {
            queue_->async([state = state_, url = url.string(), prefix = successPrefix_] {
                const auto script = peerScript("browser_signin.mjs");
                const auto result = runCommand({findProgram("node").value_or("/usr/bin/node").string(),
                                                script.string(), url, prefix},
                                               CommandOptions(ErrorOutput::inherit)
                                                   .workingIn(script.parent_path())
                                                   .timingOutAfter(std::chrono::seconds(90)));
                std::lock_guard hold(state->mutex);
                state->landedOn = result.output.substr(0, result.output.find('\n'));
                state->done = true;
                state->finished.notify_all();
            });
            return true;
        });
    }
    ~BrowserOpener() { platform::Workspace::setOpener(previous_); }

    // Where the browser ended, once its run is over (bounded).
    std::string landedOn() const {
        std::unique_lock hold(state_->mutex);
        if (!state_->finished.wait_for(hold, std::chrono::seconds(90), [&] { return state_->done; })) {
            return "(the browser is still running)";
        }
        return state_->landedOn;
    }

private:
    struct State {
        std::mutex mutex;
        std::string landedOn;
        bool done = false;
        std::condition_variable finished;
    };
    const std::string successPrefix_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    const std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("browser");
    platform::Workspace::Opener previous_;
};

TEST(OidcBrowserSignInTest, TheBrowserSignInEndsWithTheAccessTokenAndTheUserOfTheIdToken) {
    PrivateXdgHome home;
    velk::jwt::testing::InMemoryKeychain keychain;  // where the token library caches the provider's key
    SystemLogRecorder systemLog;
    const auto runLoop = std::make_shared<platform::RunLoopExecutor>();
    platform::MainQueue::setExecutor(runLoop);

    const auto redirectPort = testing::freeLoopbackPort();
    PeerProcess::Options providerOptions;
    providerOptions.arguments = {findProgram("node").value_or("/usr/bin/node").string(),
                                 testDataPath("org_provider.mjs").string(), platform::AppMetadata::publicClientIdentifier(),
                                 "http://localhost:" + std::to_string(redirectPort) + "/"};
    const auto provider = PeerProcess::start(providerOptions);
    const std::string issuer = "http://127.0.0.1:" + std::to_string(provider->port());
    BrowserOpener browser(issuer + "/quarnel-auth/success");

    auto services = OidcSDKWrapper::Services::standard();
    const auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
    const auto metrics = std::make_shared<testing::RecordingMetrics>();
    services.log = log;
    services.metricsLogger = metrics;
    services.sharedClient = std::make_shared<OidcClientHolder>();
    services.redirectPort = redirectPort;
    const auto wrapper = std::make_shared<OidcSDKWrapper>(services);

    std::optional<EnrollmentError> initError;
    wrapper->initialize(*platform::Url::parse(issuer), "ann@acme.example", false,
                        [&](EnrollmentError error) { initError = error; });
    ASSERT_FALSE(initError) << initError->reason();

    std::optional<std::pair<std::string, UserInfo>> signedIn;
    std::optional<EnrollmentError> signInError;
    wrapper->signInWithBrowser(
        nullptr, [&](std::string accessToken, UserInfo user) { signedIn.emplace(std::move(accessToken), user); },
        [&](EnrollmentError error) { signInError = error; }, [] {});
    runLoop->runUntil([&] { return signedIn || signInError; }, std::chrono::seconds(120));
    platform::MainQueue::setExecutor(nullptr);

    ASSERT_FALSE(signInError) << signInError->reason() << " / "
                              << (metrics->events().empty() ? "" : metrics->events().back().properties.at("oidcFailureReason"));
    ASSERT_TRUE(signedIn) << "no answer; the browser landed on " << browser.landedOn();
    EXPECT_FALSE(signedIn->first.empty());
    EXPECT_EQ(signedIn->second, (UserInfo{"Ann Example", "ann@acme.example", "00o-acme", "ann"}));
    EXPECT_EQ(browser.landedOn().rfind(issuer + "/quarnel-auth/success", 0), 0u);
    EXPECT_TRUE(metrics->events().empty());

    // Neither the access token nor the authorization code appears in any log.
    std::vector<std::string> lines = systemLog.messages();
    for (const auto& entry : log->entries()) lines.push_back(entry.message.value_or(""));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(signedIn->first), std::string::npos) << line;
        EXPECT_EQ(line.find("code="), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quarnel
