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
#include "Authenticator/Tests/Oidc/OidcTestSupport.h"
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

// Signs in once through OidcSDKWrapper with a real provider and browser, then checks the tokens,
// the user, the landing page and the logs. The order of the setup matters: the main queue executor
// is installed first, the redirect port is picked before the provider that has to know it, and the
// browser opener needs the provider's issuer. The wrapper is initialized for that issuer and asked
// to sign in, and the test thread pumps the run loop until one of the two callbacks has stored its
// answer.
TEST(OidcBrowserSignInTest, TheBrowserSignInEndsWithTheAccessTokenAndTheUserOfTheIdToken) {
    PrivateXdgHome home;
    velk::jwt::testing::InMemoryKeychain keychain;  // where the token library caches the provider's key
    // Starts recording before anything signs in, so that the search for secrets at the end covers
    // the whole run.
    SystemLogRecorder systemLog;
    const auto runLoop = std::make_shared<platform::RunLoopExecutor>();
    platform::MainQueue::setExecutor(runLoop);

    const auto redirectPort = testing::freeLoopbackPort();
    const velk::oidc::testing::OidcProvider provider(testing::applicationProviderOptions(redirectPort));
    const std::string issuer = provider.issuer();
    testing::BrowserOpener browser(issuer + "/quarnel-auth/success");

    const auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
    // Shared with the wrapper, so a failed sign-in can print its recorded reason, and a good one
    // can be shown to record nothing.
    const auto metrics = std::make_shared<testing::RecordingMetrics>();
    auto services = OidcSDKWrapper::Services::standard(log, metrics);
    services.sharedClient = std::make_shared<OidcClientHolder>();
    // The same port as in the provider's options, because the redirect after the sign-in goes
    // there.
    services.redirectPort = redirectPort;
    const auto wrapper = std::make_shared<OidcSDKWrapper>(services);

    std::optional<EnrollmentError> initError;
    // The e-mail address is passed as the login hint, and no fresh login is demanded. The error is
    // checked right after the call without pumping the run loop, so the test counts on a failure
    // being reported before initialize returns.
    wrapper->initialize(*platform::Url::parse(issuer), "ann@acme.example", false,
                        [&](EnrollmentError error) { initError = error; });
    ASSERT_FALSE(initError) << initError->reason();

    std::optional<std::pair<std::string, UserInfo>> signedIn;
    std::optional<EnrollmentError> signInError;
    wrapper->signInWithBrowser(
        nullptr, [&](std::string accessToken, UserInfo user) { signedIn.emplace(std::move(accessToken), user); },
        [&](EnrollmentError error) { signInError = error; }, [] {});
    // The callbacks write plain locals without a lock. That works because the answer is delivered
    // on the main queue, which is this thread while it pumps. If neither arrives in 120 seconds,
    // both stay empty and the assertions below tell which case it was.
    runLoop->runUntil([&] { return signedIn || signInError; }, std::chrono::seconds(120));
    platform::MainQueue::setExecutor(nullptr);

    // The streamed part is evaluated when the assertion fails and not otherwise, so reading
    // signInError there is valid. The check for an empty event list keeps back() from being called
    // on nothing.
    ASSERT_FALSE(signInError) << signInError->reason() << " / "
                              << (metrics->events().empty() ? "" : metrics->events().back().properties.at("oidcFailureReason"));
    ASSERT_TRUE(signedIn) << "no answer; the browser landed on " << browser.landedOn();
    EXPECT_FALSE(signedIn->first.empty());
    EXPECT_EQ(signedIn->second, (UserInfo{"Ann Example", "ann@acme.example", "00o-acme", "ann"}));
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests a prefix and lets the landing URL carry a query.
    EXPECT_EQ(browser.landedOn().rfind(issuer + "/quarnel-auth/success", 0), 0u);
    EXPECT_TRUE(metrics->events().empty());

    // Neither the access token nor the authorization code appears in any log.
    std::vector<std::string> lines = systemLog.messages();
    // The system log and the application's recorder are searched together, since a secret could
    // reach either one.
    for (const auto& entry : log->entries()) lines.push_back(entry.message.value_or(""));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(signedIn->first), std::string::npos) << line;
        // The test never learns the authorization code, so it looks for the query parameter that
        // carries it. A logged redirect URL would be caught by its "code=".
        EXPECT_EQ(line.find("code="), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quarnel
