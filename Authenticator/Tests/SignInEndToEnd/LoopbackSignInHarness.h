#pragma once
// The loopback sign-in road as the application wires it, for end-to-end tests: an account enrolled at the fake org
// in a private home (EnrolledHome), the real loopback server and request handler, the real coordinator provider and
// the flows it makes (the sign-in, and the inline enrolment it may start), the real authentication manager, device
// SDK and configuration (the administrator's preferences in the private home), and a web page in Debian's headless
// Chromium that posts the challenges the org mints. Every screen the flows show is recorded on a ViewStack (no
// display); a test answers them as they come up. The fingerprint reader and the lid are faked, as in the flow's own
// tests.
//
// The test thread is the main thread: the harness makes a run loop the main queue and turns it while the page
// waits for its answers.

#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "Authenticator/Tests/SignInFlow/SignInFlowFakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/LoopbackRequestHandler.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Loopback/Server.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Tests/Loopback/LoopbackTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/SignIn/SignInConfirmationViewModel.h"
#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"

namespace quarnel::testing {

// Makes a run loop on the calling thread the main queue for as long as it lives.
class MainRunLoop {
public:
    MainRunLoop() { platform::MainQueue::setExecutor(loop_); }
    ~MainRunLoop() { platform::MainQueue::setExecutor(nullptr); }
    MainRunLoop(const MainRunLoop&) = delete;
    MainRunLoop& operator=(const MainRunLoop&) = delete;

    platform::RunLoopExecutor& operator*() const { return *loop_; }
    platform::RunLoopExecutor* operator->() const { return loop_.get(); }

private:
    const std::shared_ptr<platform::RunLoopExecutor> loop_ = std::make_shared<platform::RunLoopExecutor>();
};

class LoopbackSignInHarness {
public:
    using Json = nlohmann::json;
    // Called on the main thread with each screen that comes to the top while a page waits; answers it or not.
    using ScreenAnswer = std::function<void(const uitest::RecordedScreen&)>;

    static constexpr const char* kRootScreen = "AccountsListView";
    static constexpr const char* kConfirmationScreen = "SignInConfirmationView";

    LoopbackSignInHarness() {
        (void)screens->pushScreen(kRootScreen, 0, {});
        remoteConfig->setup();
        server->start();
        if (!loop->runUntil([&] { return server->runningServer() != nullptr; }, std::chrono::seconds(20))) {
            throw std::runtime_error("the loopback server did not start");
        }
        port = server->runningServer()->port();
    }

    ~LoopbackSignInHarness() {
        if (const auto running = server->runningServer()) running->cancel();
        // The recorded screens hold their handlers, some of which hold a flow.
        screens->stack = {};
        while (loop->runPending() > 0) {
        }
    }

    LoopbackSignInHarness(const LoopbackSignInHarness&) = delete;
    LoopbackSignInHarness& operator=(const LoopbackSignInHarness&) = delete;

    // A challenge for this application minted and signed by the org: {"token", "claims"}.
    Json mint(Json claims = Json::object()) {
        return awayFromMain([&] { return world.mint(std::move(claims)); });
    }

    // The administrator's inline-enrolment setting ("Enabled", "Disabled", ...), or none at all.
    void setInlineEnrollment(const std::optional<std::string>& option) {
        Json managed = Json::object();
        if (option) managed[VelkConfigManager::kEnrollmentOptionsKey] = *option;
        writeManagedPreferences(world.home.managedPreferences(), managed.dump());
    }

    // Has the page post each token in turn as {"challengeRequest"} and turns the main queue until it is done,
    // handing each screen that comes to the top to answer. The page's results, one per token: {"status": n} or
    // {"error": text}.
    Json postFromPage(const std::vector<std::string>& tokens, const ScreenAnswer& answer = nullptr) {
        struct Run {
            std::atomic<bool> done{false};
            testsupport::CommandResult result;
        };
        const auto run = std::make_shared<Run>();
        const auto script = testsupport::peerScript("loopback_page.mjs");
        std::vector<std::string> command{"node", script.string(), std::to_string(port), "--challenges"};
        command.insert(command.end(), tokens.begin(), tokens.end());
        // The run keeps what it writes to: a failed test may end before the browser does.
        pageQueue->async([run, command, folder = script.parent_path()] {
            run->result =
                testsupport::runCommand(command, testsupport::CommandOptions(testsupport::ErrorOutput::inherit)
                                                     .workingIn(folder)
                                                     .timingOutAfter(std::chrono::seconds(120)));
            run->done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        uitest::RecordingScreenPresenter::Screen seen = presented();
        while (!run->done) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("the page did not finish");
            (void)loop->runUntil([&] { return run->done.load() || presented() != seen; }, left);
            if (presented() != seen) {
                seen = presented();
                if (seen && answer) answer(*seen);
            }
        }
        while (loop->runPending() > 0) {
        }
        if (!run->result.succeeded()) throw std::runtime_error("the page failed: " + run->result.output);
        const auto& output = run->result.output;
        return Json::parse(output.substr(output.find('{')))["results"];
    }

    // Answers the sign-in confirmation with yes or no; counts the answers.
    ScreenAnswer answerConfirmation(bool yes) {
        return [this, yes](const uitest::RecordedScreen& screen) {
            if (screen.viewClassName != kConfirmationScreen) return;
            const auto model = screen.model<std::shared_ptr<SignInConfirmationViewModelProtocol>>();
            if (model->readOnly()) return;
            ++confirmationsAnswered;
            yes ? model->yes() : model->no();
        };
    }

    // The org's check of the answer to the challenge with this transaction, made with PyJWT; null when the
    // org received none.
    Json verificationOf(const Json& minted) {
        const auto transaction = minted["claims"]["transactionId"];
        const auto verifications = awayFromMain([&] { return world.control("GET", "/test/verifications"); });
        for (const auto& verification : verifications) {
            if (verification.contains("claims") && verification["claims"]["tx"] == transaction) return verification;
        }
        return nullptr;
    }

    // Every line logged so far, "event: message" each, for a failing test's report.
    std::string logText() const {
        std::string text;
        for (const auto& entry : log->entries()) text += entry.eventName + ": " + entry.message.value_or("") + "\n";
        return text;
    }

    // The enrolment blocks on the org's answers, which the main queue must never do: it runs before the test
    // thread becomes the main thread, and every service below may post to the main queue.
    EnrolledHome world;
    MainRunLoop loop;
    std::shared_ptr<WaitingLogger> log = std::make_shared<WaitingLogger>();
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::shared_ptr<uitest::RecordingScreenPresenter> screens = std::make_shared<uitest::RecordingScreenPresenter>();
    std::shared_ptr<signintest::FakeApplication> application = std::make_shared<signintest::FakeApplication>();
    std::shared_ptr<signintest::FakeBiometrics> biometrics = std::make_shared<signintest::FakeBiometrics>();
    std::shared_ptr<RemoteConfigManager> remoteConfig = std::make_shared<RemoteConfigManager>(
        std::make_shared<velk::config::testing::ScriptedRemoteConfig>(), platform::UserDefaults::standard(), log);
    std::shared_ptr<VelkConfigManager> config = std::make_shared<VelkConfigManager>(
        remoteConfig,
        std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                             platform::UserDefaults::standard(), log),
        log, metrics);
    std::shared_ptr<AccountList> accounts =
        std::make_shared<AccountList>(world.manager, world.users, world.orgs, world.devicesSDK, log);
    std::shared_ptr<AuthenticationManager> authManager =
        std::make_shared<AuthenticationManager>(world.devicesSDK, world.manager, world.orgs, accounts,
                                                AuthenticationManager::Shared::withApplicationChecks(
                                                    velk::sdk::VelkAuthenticator::shared(), config, metrics, log,
                                                    world.users, world.userDefaults));
    // The application's maker of coordinators, its flows' screens recorded.
    std::shared_ptr<CoordinatorProvider> provider = makeProvider();
    std::shared_ptr<LoopbackRequestHandler> handler = std::make_shared<LoopbackRequestHandler>(provider, log);
    std::shared_ptr<LoopbackServerManager> server = std::make_shared<LoopbackServerManager>(
        handler,
        LoopbackServices{.log = log,
                         .metricsLogger = metrics,
                         // The browser is this user's; the machine may have no seat to ask.
                         .peerCheck = std::make_shared<LocalPeerCheck>(
                             std::make_unique<ScriptedConsoleUser>(platform::ConsoleUserState::user(::geteuid())),
                             std::make_unique<SocketTableOwnerProvider>(), ::geteuid())},
        std::vector<std::uint16_t>{0});
    std::uint16_t port = 0;
    int confirmationsAnswered = 0;

private:
    std::shared_ptr<CoordinatorProvider> makeProvider() {
        return std::make_shared<CoordinatorProvider>(CoordinatorProvider::Services{
            .application = application,
            .mainWindow = screens,
            .screens = screens,
            .authManager = authManager,
            .biometricsManager = biometrics,
            .velkConfig = config,
            .adminConfig = AdminConfigManager::shared(),
            .enrollmentManager = world.manager,
            .userDataStorage = world.users,
            .orgStorage = world.orgs,
            .devicesSDK = world.devicesSDK,
            // The services no part of a loopback sign-in uses.
            .crashReporting = nullptr,
            .settingsStorage = nullptr,
            .syncManager = nullptr,
            .userDefaults = nullptr,
            .keychain = nullptr,
            .deviceAttributeManager = nullptr,
            .deviceHealthManager = nullptr,
            .accountList = accounts,
            .fileLogger = nullptr,
            .log = log,
            .metricsLogger = metrics,
            .standardDefaults = platform::UserDefaults::standard(),
            // Nor do the launch, crash reporting or adding an account.
            .remoteConfig = nullptr,
            .analytics = nullptr,
            .sdkFacade = nullptr,
            .crashReporter = nullptr,
        });
    }

    // The org's test routes block on its answer, which the main thread must not: they are asked from a worker
    // while the main queue turns.
    Json awayFromMain(const std::function<Json()>& ask) {
        struct Asked {
            std::atomic<bool> done{false};
            Json answer;
            std::string failure;
        };
        const auto asked = std::make_shared<Asked>();
        controlQueue->async([asked, ask] {
            try {
                asked->answer = ask();
            } catch (const std::exception& error) {
                asked->failure = error.what();
            }
            asked->done = true;
        });
        if (!loop->runUntil([&] { return asked->done.load(); }, std::chrono::seconds(60))) {
            throw std::runtime_error("the org did not answer");
        }
        if (!asked->failure.empty()) throw std::runtime_error(asked->failure);
        return asked->answer;
    }

    uitest::RecordingScreenPresenter::Screen presented() const { return screens->stack.presented().value_or(nullptr); }

    // They wait on the browser and the org: threads of their own, never the shared pool.
    const std::shared_ptr<platform::DispatchQueue> pageQueue =
        platform::DispatchQueue::createWithOwnThreads("test.page");
    const std::shared_ptr<platform::DispatchQueue> controlQueue =
        platform::DispatchQueue::createWithOwnThreads("test.org");
};

// A suite over one harness: one enrolled home, loopback server and application, as one running application has them;
// each test starts with no confirmation answered and no inline enrolment set.
class LoopbackSignInSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite() { harness_.reset(); }
    void SetUp() override {
        harness_.get();
        harness_->confirmationsAnswered = 0;
        harness_->setInlineEnrollment(std::nullopt);
    }

    static inline testsupport::SuiteResource<LoopbackSignInHarness> harness_{
        [] { return std::make_unique<LoopbackSignInHarness>(); }};
};

}  // namespace quarnel::testing
