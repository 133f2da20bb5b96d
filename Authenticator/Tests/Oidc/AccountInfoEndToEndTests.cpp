// The account-information road end to end: the org's documents and logo and the browser sign-in come from a real
// OpenID provider (npm oidc-provider) that also serves the organization document, with Debian's Chromium signing in.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "Authenticator/Tests/Oidc/OidcTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Encoding.h"
#include "Platform/Dispatch.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;

// Runs EnrollmentManager::fetchAccountInfo with real HTTP fetchers and a real OIDC wrapper against
// a local provider, and checks the order of its callbacks and the values a success delivers. The
// path added to the entered URL picks the scenario, since the provider serves one organization
// document for each path, built here with just the pipeline varying. Each fetch makes a new
// manager, but the facade, the storages and the metrics belong to the fixture, so accounts added
// between two fetches count in the next. The test thread acts as the main queue and has to pump it
// until a final answer arrives.
platform::json::Json organization(const std::string& pipeline) {
    // Typed as "localhost"; the org's sign-in service is its alternate, the provider's own issuer.
    return {{"id", "00o-acme"},
            {"pipeline", pipeline},
            {"_links", {{"organization", {{"href", "http://localhost:{port}"}}}, {"alternate", {{"href", "{issuer}"}}}}}};
}

class AccountInfoEndToEndTest : public ::testing::Test {
protected:
    // The callbacks in the order they arrived, errors by the name of their kind. The tuple holds
    // the success arguments in callback order and stays empty unless the success callback ran.
    struct Answer {
        std::vector<std::string> calls;
        std::optional<std::tuple<std::string, std::string, bool, std::string, platform::Bytes, UserInfo>> info;
    };

    // Static because it runs while the fixture's members are still being built, as an argument of
    // provider_. The port goes in at this point because the provider has to know the redirect
    // address before a browser is sent back to it.
    static platform::json::Json providerOptions(std::uint16_t redirectPort) {
        auto options = applicationProviderOptions(redirectPort);
        const std::string logo = platform::encoding::base64Encode(tinyPng());
        const std::string page = platform::encoding::base64Encode(platform::bytesFromString("<html>Not found</html>"));
        // The root and /html-logo share the pipeline "kpz", so a refusal under /html-logo can come
        // from the logo and not from the pipeline.
        options["documents"] = {{"/.well-known/velk-organization", organization("kpz")},
                                {"/classic/.well-known/velk-organization", organization("classic")},
                                {"/html-logo/.well-known/velk-organization", organization("kpz")}};
        options["files"] = {
            {OrgImageFetcher::kLogoPath, {{"contentType", "image/png"}, {"base64", logo}}},
            {std::string("/html-logo") + OrgImageFetcher::kLogoPath, {{"contentType", "text/html"}, {"base64", page}}}};
        return options;
    }

    void SetUp() override { platform::MainQueue::setExecutor(runLoop_); }
    void TearDown() override {
        // Work still queued may refer to the fixture's objects, so it is run while they exist and
        // before the executor is taken away.
        runLoop_->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    std::shared_ptr<EnrollmentManager> makeManager() {
        // The wrapper gets a metrics recorder of its own. The fixture's metrics_ then shows what
        // the manager reports, and events() can be compared as a whole list.
        auto services = OidcSDKWrapper::Services::standard(log_, std::make_shared<RecordingMetrics>());
        // A new holder for each manager, so no client from an earlier fetch is carried into this
        // one.
        services.sharedClient = std::make_shared<OidcClientHolder>();
        // Has to be the port that providerOptions was given, or the browser would be sent back to
        // an address where nobody listens.
        services.redirectPort = redirectPort_;
        const auto http = std::make_shared<VelkHttpClientWrapper>(platform::HttpSession::create(), log_, "Tests/1");
        return std::make_shared<EnrollmentManager>(
            nullptr, nullptr, std::make_shared<FacadeWrapper>(facade_), std::make_shared<OidcSDKWrapper>(services),
            std::make_unique<OrgImageFetcher>(OrgImageFetcher::kLogoPath, platform::HttpSession::create(),
                                              std::make_shared<PngHeaderDecoder>()),
            std::make_shared<OrgMetadataFetcher>(http, log_), orgs_, users_,
            EnrollmentManager::Shared{std::make_unique<ForwardingFacade>(facade_), metrics_, log_});
    }

    // An account of the org as the provider's issuer names it, or of another org.
    void addAccount(const std::string& userId, const std::string& orgId = "00o-acme") {
        // The facade, the org storage and the user storage have to agree on the ids, so one
        // account is written to all three.
        facade_->enrollments.push_back(makeEnrollment(userId, orgId));
        orgs_->storeOrg(orgId, makeOrg(orgId, provider_.issuer().substr(7)), nullptr);
        users_->storeUser(userId, makeUser(userId), nullptr);
    }

    // The manager answers on whichever thread its last step ran on, so the answer is gathered under a lock.
    Answer fetch(const std::string& path = "") {
        std::mutex mutex;
        Answer answer;
        const auto record = [&](std::string call) {
            std::lock_guard hold(mutex);
            answer.calls.push_back(std::move(call));
        };
        // The entered host is "localhost" whatever host the issuer names, which lets the test tell
        // the org URL from the vanity URL.
        const auto entered = *platform::Url::parse("http://localhost:" + port() + path);
        const auto manager = makeManager();  // kept while the road runs: the road holds it weakly
        manager->fetchAccountInfo(
            entered, [&](EnrollmentError error) { record(toString(error.kind())); }, std::nullopt, nullptr,
            EnrollmentOptions::NONE,
            [&](platform::Url orgURL, platform::Url vanityURL, bool usesVanity, std::string token, platform::Bytes logo,
                UserInfo userInfo) {
                // Takes the lock itself instead of calling record, which would lock the same
                // non-recursive mutex a second time. Storing the info and adding "success" under
                // one lock also means that whoever sees "success" finds the info filled.
                std::lock_guard hold(mutex);
                answer.info.emplace(orgURL.string(), vanityURL.string(), usesVanity, token, logo, userInfo);
                answer.calls.push_back("success");
            },
            [&] { record("progress"); });
        // Runs main queue work on this thread for up to 120 seconds, time enough for a browser to
        // start and sign in. After a timeout the calls gathered so far are returned, and the
        // caller's comparison fails on them.
        runLoop_->runUntil(
            [&] {
                std::lock_guard hold(mutex);
                // "progress" is an intermediate call, so waiting goes on while it is the last
                // entry. Anything else, "success" or an error kind, ends the wait.
                return !answer.calls.empty() && answer.calls.back() != "progress";
            },
            std::chrono::seconds(120));
        std::lock_guard hold(mutex);
        return answer;
    }

    std::string port() const { return provider_.issuer().substr(provider_.issuer().rfind(':') + 1); }

    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& event : metrics_->events()) names.push_back(event.name);
        return names;
    }

    quarnel::testsupport::PrivateXdgHome home_;
    velk::jwt::testing::InMemoryKeychain keychain_;  // where the token library caches the provider's key
    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    // Chosen before provider_ and declared above it, since members are built in order of
    // declaration and the provider's options contain this port.
    std::uint16_t redirectPort_ = freeLoopbackPort();
    velk::oidc::testing::OidcProvider provider_{providerOptions(redirectPort_)};
    // Built after provider_ because it needs the issuer, and destroyed before it. The URL is the
    // page where a finished sign-in is expected to land.
    BrowserOpener browser_{provider_.issuer() + "/quarnel-auth/success"};
    std::shared_ptr<ScriptedFacade> facade_ = std::make_shared<ScriptedFacade>();
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<RecordingUserStorage> users_ = std::make_shared<RecordingUserStorage>();
    // Kept for the whole test, so events from several fetches add up in it.
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
};

TEST_F(AccountInfoEndToEndTest, TheOrgIsRefusedBeforeTheBrowserForItsPipelineOrAPageForALogo) {
    // A single entry, with no "progress" before it, shows that the refusal came ahead of the
    // sign-in.
    EXPECT_EQ(fetch("/classic").calls, std::vector<std::string>{"KPZ_PIPELINE_NOT_ENABLED"});
    // Here the pipeline is accepted and the logo request is answered with an HTML page, which ends
    // the fetch as URL_PARSE_ERROR.
    EXPECT_EQ(fetch("/html-logo").calls, std::vector<std::string>{"URL_PARSE_ERROR"});
}

TEST_F(AccountInfoEndToEndTest, TheBrowserSignsInAtTheVouchedVanityURLOfAnOrgWithAccounts) {
    // The second user of the org: a fresh login is asked for, and counted once.
    addAccount("00u-1");
    auto answer = fetch();
    // An assertion rather than an expectation, because the next line dereferences info, which is
    // empty unless the success callback ran.
    ASSERT_EQ(answer.calls, (std::vector<std::string>{"progress", "success"})) << browser_.landedOn();
    const auto& [orgURL, vanityURL, usesVanity, token, logo, user] = *answer.info;
    EXPECT_EQ(orgURL, "http://localhost:" + port());
    // The vanity URL comes from the document's "alternate" link, while the org URL above stays as
    // it was entered.
    EXPECT_EQ(vanityURL, provider_.issuer());
    EXPECT_TRUE(usesVanity);
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(logo, tinyPng());
    EXPECT_EQ(user, (UserInfo{"Ann Example", "ann@acme.example", "00o-acme", "ann"}));
    EXPECT_EQ(browser_.landedOn().rfind(provider_.issuer() + "/quarnel-auth/success", 0), 0u);
    EXPECT_EQ(events(), std::vector<std::string>{"userAddingMultipleAccounts"});
    // The access token is a live credential, so it must not turn up inside any logged message.
    // Entries without a message count as empty text.
    for (const auto& entry : log_->entries()) EXPECT_EQ(entry.message.value_or("").find(token), std::string::npos);

    // The third user: asked again, not counted. Then a user with an account in another org is a duplicate.
    addAccount("00u-2");
    EXPECT_EQ(fetch().calls, (std::vector<std::string>{"progress", "success"}));
    // The recorder still holds the event of the first fetch, so an unchanged list means the third
    // user added none.
    EXPECT_EQ(events(), std::vector<std::string>{"userAddingMultipleAccounts"});
    // "ann" is the user id the provider reports for the browser's user, so this enrollment
    // collides with the sign-in although its org differs. The id is known after the browser has
    // finished, which is why "progress" still comes before DUPLICATE_USER.
    addAccount("ann", "00o-elsewhere");
    EXPECT_EQ(fetch().calls, (std::vector<std::string>{"progress", "DUPLICATE_USER"}));
}

}  // namespace
}  // namespace quarnel
