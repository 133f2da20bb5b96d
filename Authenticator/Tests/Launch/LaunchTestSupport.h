/*
 * Lets a test check what ran and in which order, by comparing plain strings. The fixture owns the
 * journal, and the journaling doubles hold a reference to it, so entries from different
 * collaborators fall into one sequence. Calls that may come from a worker reach the journal
 * through the main queue, while the others append directly and so belong on the main thread. A
 * test scripts answers through public fields or failNext, runs the code, lets settle or advance
 * drain the main queue, and then reads the journal and the recorded values.
 */
#pragma once
// Test support of the launch, the first screen and the key recovery: a main window that records screens and
// banners, collaborators that note each call in one shared journal, and a fixture with a private home, a manual
// dispatch clock and a keychain whose answers a test scripts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/CustomURLHandlingCoordinatorProtocol.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinatorProtocol.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Metrics/CrashReportSetupCoordinator.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Dispatch.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::launchtest {

// What happened, in order, across every collaborator of one test.
using Journal = std::vector<std::string>;

// Journals an event; one from a worker (the launch's key step) is journaled on the main queue, in its order, so
// the test reads the journal on the main thread alone.
inline void journalOnMain(Journal& journal, std::string event) {
    if (platform::MainQueue::isMainThread()) {
        // On the main thread the entry lands at once, so it can stand ahead of a worker's earlier
        // entry that still waits in the main queue.
        journal.push_back(std::move(event));
    } else {
        // The block holds the journal by reference, so the journal must outlive what is queued;
        // the fixture's TearDown drains the queue while its members still exist. The text is moved
        // into the block because the caller's copy is gone by the time it runs.
        platform::DispatchQueue::main()->async([&journal, event = std::move(event)] { journal.push_back(event); });
    }
}

// The main window: screens go to a recorder (which is also the content container), banners are kept as text.
class RecordingWindow final : public MainWindowProviderProtocol {
public:
    // Setting hasContainer to false plays a window without a content view. The pointer handed out
    // does not own the recorder; the window's shared pointer keeps it alive.
    WindowContentViewProtocol* windowContentView() override { return hasContainer ? screens.get() : nullptr; }
    std::string tagCurrentView() override { return screens->tagCurrentView(); }
    void showWindow() override { screens->showWindow(); }
    void sendWindowToBack() override { screens->sendWindowToBack(); }
    void presentWindow(bool center) override { screens->presentWindow(center); }
    QImage snapshot() override { return {}; }
    // The overlay is destroyed when this returns, so its text has to be copied out here. The
    // callback is dropped without being called, so code that waits for it will not go on.
    void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()>) override {
        const auto* banner = dynamic_cast<EphemeralMessageOverlay*>(overlay.get());
        QTextDocument text;
        // The label's text is read as HTML and kept without its markup, so "<b>Hi</b>" is recorded
        // as "Hi".
        if (banner) text.setHtml(banner->label()->text());
        // Another kind of widget, or a null overlay, still leaves an entry, so the number of
        // banners equals the number of showOverlay calls.
        banners.push_back(banner ? text.toPlainText().toStdString() : std::string("(not a banner)"));
    }

    std::shared_ptr<uitest::RecordingScreenPresenter> screens = std::make_shared<uitest::RecordingScreenPresenter>();
    std::vector<std::string> banners;
    bool hasContainer = true;
};

// Writes to the journal without a hop to the main queue, so these calls must come from the main
// thread. Reading the appearance leaves no entry; setting it does, even when the value stays the
// same.
class JournalingApplication final : public ApplicationProtocol {
public:
    explicit JournalingApplication(Journal& journal) : journal_(journal) {}
    std::optional<ColorScheme> appearance() const override { return appearance_; }
    void setAppearance(std::optional<ColorScheme> appearance) override {
        appearance_ = appearance;
        journal_.push_back("appearance");
    }
    void activate(bool) override { journal_.push_back("activate"); }
    void terminate(const void* sender) override {
        journal_.push_back("terminate");
        // Grows in step with the "terminate" entries, so the sender at index 0 belongs to the
        // first of them. It is kept as a bare address, fit for comparing identity but not for
        // keeping the sender alive.
        senders.push_back(sender);
    }
    std::vector<const void*> senders;

private:
    Journal& journal_;
    std::optional<ColorScheme> appearance_;
};

// A coordinator that only notes its start (or installation).
class JournalingStarter final : public StatusBarHandlingCoordinatorProtocol,
                                public CrashReportSetupCoordinatorProtocol,
                                public MainWindowPresentationCoordinatorProtocol,
                                public CustomURLHandlingCoordinatorProtocol {
public:
    // The name tells apart several starters that share one journal: one named "links" writes
    // "links.start" and "links.install".
    JournalingStarter(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    void start() override { journal_.push_back(name_ + ".start"); }
    void handleAppleEvent(const std::string&) override {}
    void install() override {
        // Installation alone turns registered() true; start() leaves it as it was.
        registered_ = true;
        journal_.push_back(name_ + ".install");
    }
    bool registered() const override { return registered_; }

private:
    Journal& journal_;
    std::string name_;
    bool registered_ = false;
};

// The overrides replace the base class's work with a journal entry, so these calls do not reach
// the null collaborators passed to the base constructor.
class JournalingRemoteConfig final : public RemoteConfigManager {
public:
    explicit JournalingRemoteConfig(Journal& journal)
        : RemoteConfigManager(nullptr, platform::UserDefaults::standard(), nullptr), journal_(journal) {}
    void setup() override { journal_.push_back("remoteConfig.setup"); }
    // The flag is not recorded, so a test cannot tell the two kinds of sync apart here, unlike
    // performUpdateAllConfigs, whose entry carries "(discard)" when the flag is true.
    void syncRemoteConfig(bool) override { journal_.push_back("remoteConfig.sync"); }
    void performUpdateAllConfigs(bool discardCache) override {
        journal_.push_back(discardCache ? "remoteConfig.updateAll(discard)" : "remoteConfig.updateAll");
    }

private:
    Journal& journal_;
};

// The administrator's settings over the real standard defaults of the private home; the clean-up is noted.
class JournalingAdminConfig final : public AdminConfigManagerProtocol {
public:
    explicit JournalingAdminConfig(Journal& journal)
        : journal_(journal),
          real_(platform::UserDefaults::standardDomainName(), platform::UserDefaults::standard(), nullptr) {}
    const std::shared_ptr<platform::UserDefaults>& userDefaults() const override { return real_.userDefaults(); }
    void cleanupUserDefaults() override {
        journal_.push_back("defaults.cleanup");
        // The real clean-up runs after the note, so a test can check both its place in the order
        // and its effect on the stored defaults.
        real_.cleanupUserDefaults();
    }

private:
    Journal& journal_;
    AdminConfigManager real_;
};

// The two public fields may be changed by a test; the other answers are fixed at off or empty.
class ScriptedConfig final : public VelkConfigManagerProtocol {
public:
    bool isLoopbackEnabled() override { return loopbackEnabled; }
    std::vector<platform::Bytes> readEdrConfig() override { return {}; }
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement) override { return false; }
    bool isDeviceHealthEnabled() override { return false; }
    bool isCorruptedKeysRemediationEnabled() override { return remediationEnabled; }

    bool loopbackEnabled = true;
    bool remediationEnabled = false;
};

// Notes each set-up in the journal on the main queue (the launch sets the SDK up off the main thread), and fails
// the next ones when a test says so.
class JournalingDevicesSDK final : public DevicesSDKWrapperProtocol {
public:
    explicit JournalingDevicesSDK(Journal& journal) : journal_(journal) {}
    std::optional<velk::sdk::DeviceAuthenticatorError> initializeSDK(
        std::shared_ptr<velk::logger::VelkLoggerProtocol>) override {
        // Stays at zero as long as each set-up runs off the main thread, which a test can assert.
        // It is counted here because the journal entry does not tell which thread made the call.
        if (platform::MainQueue::isMainThread()) ++mainThreadSetUps;
        // Noted before the outcome is known, so failed attempts count too: after failNext(2,
        // error), three set-ups leave three entries.
        journalOnMain(journal_, "sdk.initialize");
        // The test scripts failures from its own thread while a worker may be setting up, so the
        // count and the error are read and changed under one lock.
        std::lock_guard hold(mutex_);
        // With failNext(2, error) the first two calls return the error and lower the count to 1
        // and then 0; the third finds 0 and returns no error.
        if (failures_ == 0) return std::nullopt;
        --failures_;
        return failure_;
    }
    void failNext(int count, velk::sdk::DeviceAuthenticatorError failure) {
        std::lock_guard hold(mutex_);
        // Replaces what is left instead of adding to it: failNext(3, a) followed by failNext(1, b)
        // fails once, with b. Zero cancels the failures; a negative count would not reach the zero
        // check by counting down, so pass zero or more.
        failures_ = count;
        failure_ = std::move(failure);
    }
    // None of the callbacks is called, so a flow that waits for the deletion to end stays where it
    // is.
    void deleteEnrollment(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>&, const std::string&,
                          std::function<void()>, std::function<void()>, std::function<void()>) override {}
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment(const std::string&) override {
        return nullptr;
    }
    bool deleteEnrollmentForUserId(const std::string&) override { return false; }
    void downloadOrgUVSettingWithUserId(const std::string&, PolicyCompletion) override {}

    std::atomic<int> mainThreadSetUps{0};

private:
    Journal& journal_;
    std::mutex mutex_;
    int failures_ = 0;
    std::optional<velk::sdk::DeviceAuthenticatorError> failure_;
};

// Holds no accounts, and neither fetching nor enrolling calls back with success or failure; what a
// test can observe is the mismatch report.
class JournalingEnrollmentManager final : public EnrollmentManagerProtocol {
public:
    explicit JournalingEnrollmentManager(Journal& journal) : journal_(journal) {}
    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override { return {}; }
    void reportAccountDataMismatches() override { journalOnMain(journal_, "enrollments.reportMismatches"); }
    void fetchAccountInfo(const platform::Url&, std::function<void(EnrollmentError)>, const std::optional<std::string>&,
                          std::shared_ptr<const Context>, EnrollmentOptions, AccountInfoSuccess,
                          std::function<void()>) override {}
    void enroll(const EnrollmentParameters&, std::function<void(std::shared_ptr<VelkAccount>)>,
                std::function<void(EnrollmentError)>) override {}

private:
    Journal& journal_;
};

class JournalingAccountList final : public AccountListProtocol {
public:
    explicit JournalingAccountList(Journal& journal) : journal_(journal) {}
    AccountListItems accounts() const override { return items; }
    // Leaves the items untouched: a test that wants a reload to bring other accounts must change
    // them itself.
    void reloadAccounts() override { journalOnMain(journal_, "accounts.reload"); }
    AccountListItems items;

private:
    Journal& journal_;
};

// Opens no real port; the entries show the order in which binding, releasing and starting were
// asked for.
class JournalingLoopbackServer final : public LoopbackServerProtocol {
public:
    explicit JournalingLoopbackServer(Journal& journal) : journal_(journal) {}
    void bindPort() override { journal_.push_back("loopback.bindPort"); }
    void releasePort() override { journal_.push_back("loopback.releasePort"); }
    void start() override { journal_.push_back("loopback.start"); }

private:
    Journal& journal_;
};

// Keeps what the launch sets and the events it sends, each event also noted in the journal. The launch sends its
// events from its key step, off the main thread; the test reads them once that step has answered.
class JournalingMetrics final : public MetricsCollectorProtocol {
public:
    struct Event {
        std::string name;
        EventProperties properties;
        // Allows whole events to be compared, so two are equal when both name and properties
        // match.
        bool operator==(const Event&) const = default;
    };

    explicit JournalingMetrics(Journal& journal) : journal_(journal) {}
    EventProperties defaultProperties() const override { return defaults; }
    void setDefaultProperties(EventProperties properties) override { defaults = std::move(properties); }
    bool metricsReportingEnabled() const override { return reporting; }
    void setMetricsReportingEnabled(bool enabled) override { reporting = enabled; }
    std::string traceID() const override { return traceId; }
    void setTraceID(std::string id) override { traceId = std::move(id); }
    void trackEvent(const std::string& eventName, const std::string& type, const EventProperties& properties,
                    const Context* context) override {
        // A different type or a context fails the running test but does not stop it, and the event
        // is still recorded below.
        EXPECT_EQ(type, "info");
        EXPECT_EQ(context, nullptr);
        journalOnMain(journal_, "event:" + eventName);
        // Stored at once on the calling thread and without a lock, whereas the journal entry may
        // still be queued. An event can therefore be listed here before "event:" plus its name
        // shows up in the journal.
        events.push_back({eventName, properties});
    }

    // One property is there from the start. Since the setter replaces the whole set, it survives
    // only if the caller carries it over.
    EventProperties defaults{{"kept", "yes"}};
    bool reporting = false;
    std::string traceId;
    std::vector<Event> events;

private:
    Journal& journal_;
};

// A private home, the dispatch clock stopped, and a keychain in memory whose answers a test can script.
class LaunchFixture : public ::testing::Test {
protected:
    void SetUp() override { platform::DispatchClock::install(clock); }
    void TearDown() override {
        // Must come first: queued blocks refer to the journal and may use the installed clock, and
        // both are still in place at this point.
        settle();
        platform::DispatchClock::install(nullptr);
        // The cache belongs to the process, not to the fixture, so a trace id left in it could
        // reach the next test.
        TraceId::clearProcessCache();
    }

    // Runs what the main queue holds.
    static void settle() {
        // A block that runs in one turn may queue another, which a later turn picks up. The turns
        // are bounded and do not wait for workers, so a test must first know that a worker has
        // finished.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void advance(double seconds) {
        // Seconds become whole nanoseconds, with any smaller part cut off: 1.5 becomes
        // 1,500,000,000. The settling afterwards runs what the moved clock put on the main queue.
        clock->advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
        settle();
    }

    // Each call builds a new manager over the same keychain, so two with the same suffix work on
    // the same stored items. No group is passed here, whereas suite() names one.
    std::shared_ptr<KeychainManager> keyStore(const std::string& tagSuffix) {
        return std::make_shared<KeychainManager>(tagSuffix, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                 EncryptionType::eceisAESGCM, std::nullopt, keychain, logger,
                                                 keyMetrics);
    }
    // Builds a new manager each time over the shared keychain, with its crash reports going to the
    // fixture's recorder.
    std::shared_ptr<UserDefaultsManager> suite() {
        return std::make_shared<UserDefaultsManager>(
            testing::kAppGroup,
            std::make_shared<KeychainManager>(
                UserDefaultsManager::kKeyTagSuffix, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                EncryptionType::eceisAESGCM, std::string(testing::kKeychainGroup), keychain, logger, keyMetrics),
            reports, logger);
    }

    // Declared first so that it is built before the other members and destroyed after them; those
    // that open the standard defaults need the private home in place.
    quarnel::testsupport::PrivateXdgHome home;
    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    // The keychain below works on this same store, so answers scripted here reach each key manager
    // the fixture builds.
    std::shared_ptr<testing::ScriptedKeychainStore> store =
        std::make_shared<testing::ScriptedKeychainStore>(platform::makeInMemoryKeychainStore());
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>(
        store, std::vector<std::string>{testing::kKeychainGroup, testing::kAppGroup});
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // Kept apart from the launch's metrics and not tied to the journal, so what the key managers
    // report does not mix with the launch's events.
    std::shared_ptr<testing::RecordingMetrics> keyMetrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<testing::RecordingCrashReporting> reports = std::make_shared<testing::RecordingCrashReporting>();
    // How often a step stands in the journal.
    std::size_t count(const std::string& step) const {
        // Matches the whole entry: "remoteConfig.updateAll" does not count
        // "remoteConfig.updateAll(discard)". Entries from workers are counted only once the main
        // queue has run them.
        return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), step));
    }

    // Must stay above the collaborators that take a reference to it, since members are built in
    // this order and destroyed in reverse.
    Journal journal;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<JournalingApplication> application = std::make_shared<JournalingApplication>(journal);
    std::shared_ptr<ScriptedConfig> config = std::make_shared<ScriptedConfig>();
    std::shared_ptr<JournalingAccountList> accountList = std::make_shared<JournalingAccountList>(journal);
    std::shared_ptr<testing::FakeCoordinatorProvider> coordinators =
        std::make_shared<testing::FakeCoordinatorProvider>();
    std::shared_ptr<JournalingMetrics> metrics = std::make_shared<JournalingMetrics>(journal);
    // The application's own key pair, which the launch and the first screen check.
    std::shared_ptr<KeychainManager> appKeys = keyStore("default");
};

}  // namespace quarnel::launchtest
