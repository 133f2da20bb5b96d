/*
 * Stands in for the window, the application, the account changes, sync, metrics and storage that
 * account flows call, so that a test can drive a flow in memory. A fake notes a call in a public
 * counter or vector, parks the callbacks it was given until the test runs them, or does nothing.
 * The recording window and the flow must share one RecordingScreenPresenter for the test to see a
 * single stack. Work queued on the main queue runs when the test pumps Qt's event loop, through
 * drainMainQueue, runUntil or ManualTime::advance.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Accounts/SyncTestSupport.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "VelkLogger/Testing/RecordingLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextDocument>

#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/FlowResults.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"

namespace quarnel::flowtest {

using namespace quarnel::testing;

// Runs the main queue (Qt's event loop) until nothing is left to run right now.
inline void drainMainQueue() {
    // A handler run in one pass may queue more work, which a later pass picks up. The fixed count
    // ends the loop even when a handler keeps posting itself. Nothing here waits for another
    // thread; runUntil is for that.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Tests the condition before pumping, so one that already holds returns true without running an
// event. Otherwise it alternates between events and the condition until the bound, ten seconds by
// default, has passed. The condition runs on the calling thread, so what it reads from a worker
// must be synchronized, as CountingAccountList::reloads is.
inline bool runUntil(const std::function<bool()>& condition, int boundMilliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > boundMilliseconds) return false;
        // The 20 ms caps a single pass, so a steady stream of events cannot keep the loop from
        // looking at the condition and the timer. Without WaitForMoreEvents the call returns when
        // the queue is empty instead of sleeping.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The recording presenter as the main window, which also keeps the text of every banner shown over it.
class RecordingMainWindow : public MainWindowProviderProtocol {
public:
    explicit RecordingMainWindow(std::shared_ptr<uitest::RecordingScreenPresenter> screens)
        : screens_(std::move(screens)) {}

    WindowContentViewProtocol* windowContentView() override { return screens_->windowContentView(); }
    std::string tagCurrentView() override { return screens_->tagCurrentView(); }
    void showWindow() override { ++windowShows; }
    void sendWindowToBack() override {}
    void presentWindow(bool) override { ++windowShows; }
    QImage snapshot() override { return {}; }
    // The overlay is destroyed when this returns and its completion is dropped unrun, whereas
    // RecordingScreenPresenter keeps both. A flow that waits for the completion gets no answer
    // here. An overlay that is not a banner leaves no trace.
    void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()>) override {
        if (auto* banner = dynamic_cast<EphemeralMessageOverlay*>(overlay.get())) {
            QTextDocument shown;
            shown.setHtml(banner->label()->text());
            messages.push_back(shown.toPlainText().toStdString());
        }
    }

    int windowShows = 0;
    std::vector<std::string> messages;

private:
    std::shared_ptr<uitest::RecordingScreenPresenter> screens_;
};

class CountingApplication : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<ColorScheme>) override {}
    void activate(bool) override {
        // Counted before the hook runs, so the hook sees its own activation included: 1 on the
        // first call.
        ++activations;
        if (onActivate) onActivate();
    }
    void terminate(const void*) override {}

    int activations = 0;
    std::function<void()> onActivate;
};

// The fingerprint reader in the state the test sets, and the lid tasks the flows park.
class LidBiometrics : public FixedTouchID {
public:
    // A second task under the same key replaces the first. The map shares ownership of a task
    // until it is replaced or removed.
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol> task, const std::string& forKey) override {
        tasks[forKey] = std::move(task);
    }
    void removeLidTask(const std::string& forKey) override { tasks.erase(forKey); }
    std::map<std::string, std::shared_ptr<BiometricLidOpenTaskProtocol>> tasks;
};

// Keeps the events it is given.
class EventRecorder : public MetricsCollectorProtocol {
public:
    EventProperties defaultProperties() const override { return {}; }
    void setDefaultProperties(EventProperties) override {}
    bool metricsReportingEnabled() const override { return true; }
    void setMetricsReportingEnabled(bool) override {}
    std::string traceID() const override { return {}; }
    void setTraceID(std::string) override {}
    void trackEvent(const std::string& eventName, const std::string&, const EventProperties& properties,
                    const Context*) override {
        events.push_back({eventName, properties});
    }
    std::vector<std::pair<std::string, EventProperties>> events;
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& event : events) found.push_back(event.first);
        return found;
    }
};

// The user records in memory, with the warning-sign clearing the flows ask for.
class UserRecords : public InMemoryUserStorage {
public:
    // The id is noted even when no such user is stored, so signsCleared tells what was asked
    // rather than what changed. For a stored user the signs become an empty list, not an absent
    // one, and the record is written back through storeUser.
    void removeAllWarningSigns(const std::string& userId, const Context*) override {
        signsCleared.push_back(userId);
        if (auto user = getUser(userId)) {
            user->currentWarningSigns = std::vector<WarningSign>{};
            storeUser(userId, *user, nullptr);
        }
    }
    std::vector<std::string> signsCleared;
};

// The account changes the flows ask for, answered when the test says.
class ScriptedChanges : public EnrollmentChangesProtocol {
public:
    // Serves both directions: an entry in enables has its disabled member empty, and one in
    // disables has enabled empty. Calling the empty one throws std::bad_function_call, so a test
    // must use the member that matches the vector.
    struct Change {
        std::function<void(Enrollment)> enabled;
        std::function<void()> disabled;
        std::function<void(EnrollmentError)> failure;
        std::function<void()> updateAppView;
    };
    struct Deletion {
        std::function<void()> onSuccess;
        std::function<void(bool)> onError;
        std::function<void()> onCancel;
        std::function<void()> updateAppView;
    };

    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override { return accounts; }
    void reportAccountDataMismatches() override {}
    // Enrolling and fetching account info drop their callbacks, so a flow that waits on either
    // hears nothing back.
    void enroll(const EnrollmentParameters&, std::function<void(std::shared_ptr<VelkAccount>)>,
                std::function<void(EnrollmentError)>) override {}
    void fetchAccountInfo(const platform::Url&, std::function<void(EnrollmentError)>, const std::optional<std::string>&,
                          std::shared_ptr<const Context>, EnrollmentOptions, AccountInfoSuccess,
                          std::function<void()>) override {}
    // Returns with nothing decided: the callbacks wait in enables until the test runs one, which
    // lets it look at the flow in mid-change.
    void enableUserVerificationForEnrollment(const std::string&, EnrollmentOptions, const Enrollment&, const Context*,
                                             std::function<void(Enrollment)> success,
                                             std::function<void(EnrollmentError)> failure,
                                             std::function<void()> updateAppView) override {
        enables.push_back({std::move(success), nullptr, std::move(failure), std::move(updateAppView)});
    }
    void disableUserVerificationForEnrollment(const std::string&, EnrollmentOptions, const Enrollment&, const Context*,
                                              std::function<void()> success,
                                              std::function<void(EnrollmentError)> failure,
                                              std::function<void()> updateAppView) override {
        disables.push_back({nullptr, std::move(success), std::move(failure), std::move(updateAppView)});
    }
    // The braces below fill Deletion by field order. Reordering the struct could swap onSuccess,
    // onCancel and updateAppView without a compile error, as they share a type.
    void deleteEnrollmentForAccount(const std::shared_ptr<VelkAccount>&, const Context*, std::function<void()> onSuccess,
                                    std::function<void(bool)> onError, std::function<void()> onCancel,
                                    std::function<void()> updateAppView) override {
        deletions.push_back({std::move(onSuccess), std::move(onError), std::move(onCancel), std::move(updateAppView)});
    }
    void removeAccountFromDevice(const std::shared_ptr<VelkAccount>& account) override {
        removedFromDevice.push_back(account->userId());
    }
    void cancelBrowserSignIn() override { ++browserCancels; }
    const std::shared_ptr<DevicesSDKWrapperProtocol>& devicesSDK() const override { return sdk_; }

    // The cast holds because sdk_ is made as a StoredEnrollmentsWrapper below and nothing replaces
    // it.
    StoredEnrollmentsWrapper& sdk() { return static_cast<StoredEnrollmentsWrapper&>(*sdk_); }

    std::vector<std::shared_ptr<VelkAccount>> accounts;
    std::vector<Change> enables;
    std::vector<Change> disables;
    std::vector<Deletion> deletions;
    std::vector<std::string> removedFromDevice;
    int browserCancels = 0;

private:
    std::shared_ptr<DevicesSDKWrapperProtocol> sdk_ = std::make_shared<StoredEnrollmentsWrapper>();
};

// Counts the account syncs it is asked for; completes them at once.
class CountingSync : public SyncManagerProtocol {
public:
    void syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                         std::function<void()>) override {
        passes.push_back(accounts.size());
    }
    void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                           std::function<void()> onCompletion) override {
        // Noted before the callback, which runs inside this call, so the callback already finds
        // its account in synced.
        synced.push_back(account->userId());
        if (onCompletion) onCompletion();
    }
    std::vector<std::size_t> passes;
    std::vector<std::string> synced;
};

class CountingAccountList : public AccountListProtocol {
public:
    AccountListItems accounts() const override { return {}; }
    void reloadAccounts() override { ++reloads; }
    // Atomic so that a test can poll it from its own thread while a reload runs on another.
    std::atomic<int> reloads{0};
};

// An add-account flow that records how it was started.
class RecordingAddAccountFlow : public AddAccountFlowCoordinatorProtocol {
public:
    const std::optional<std::string>& prefilledOrgURL() const override { return prefilled; }
    void setPrefilledOrgURL(std::optional<std::string> url) override { prefilled = std::move(url); }
    const AddAccountCompletion& completion() const override { return completion_; }
    void setCompletion(AddAccountCompletion completion) override {
        completion_ = std::move(completion);
        // Tells an empty completion that was set from none set at all: both leave completion_
        // empty, but the first makes this 1.
        ++completionsSet;
    }
    void submitOrgURL(const std::string& orgURL) override { submitted.push_back(orgURL); }
    void showEnterOrgURL() override { ++enterOrgURLShown; }

    std::optional<std::string> prefilled;
    AddAccountCompletion completion_;
    int completionsSet = 0;
    std::vector<std::string> submitted;
    int enterOrgURLShown = 0;
};

// The stored records of an account of the org, and the account made from them.
struct StoredAccount {
    Org org;
    User user;
    std::shared_ptr<VelkAccount> account;
};

// Stores an org and a user and builds the account from the same values; "00oA" gives an org with
// the host 00oA.example.com. The returned org and user are copies, so a later write to the storage
// does not show in them.
inline StoredAccount storeAccount(InMemoryOrgStorage& orgs, InMemoryUserStorage& users, const std::string& orgId,
                                  const std::string& userId, bool hasUVKey = false, bool uvRequired = false) {
    auto org = makeOrg(orgId, orgId + ".example.com");
    // Both flags are applied before anything is stored, so that the storage, the returned copies
    // and the account agree.
    if (uvRequired) org.uvSetting = velk::sdk::UserVerificationPolicySetting::Kind::required;
    auto user = makeUser(userId);
    user.hasUserVerificationKey = hasUVKey;
    orgs.storeOrg(orgId, org, nullptr);
    users.storeUser(userId, user, nullptr);
    return {org, user, std::make_shared<VelkAccount>(org, user, PngHeaderDecoder())};
}

// Installs a clock that stands still until the test advances it; the earlier clock comes back afterwards.
class ManualTime {
public:
    // The initializer reads the current clock before the body installs the new one; the other way
    // round, the destructor would put the manual clock back.
    ManualTime() : previous_(platform::DispatchClock::current()) { platform::DispatchClock::install(clock_); }
    ~ManualTime() { platform::DispatchClock::install(previous_); }
    void advance(double seconds) {
        // Whole milliseconds, with the rest cut off: 1.5 seconds becomes 1500, while 0.0004
        // becomes 0.
        clock_->advance(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
        drainMainQueue();
    }

private:
    std::shared_ptr<platform::ManualDispatchClock> clock_ = std::make_shared<platform::ManualDispatchClock>();
    std::shared_ptr<platform::DispatchClock> previous_;
};

// What the removal and the user-verification update of an account work over: the window on the account's details
// above the list, in-memory records, the scripted account changes, and the results the flow reports.
class AccountChangeFlowTest : public ::testing::Test {
protected:
    // Oldest first, the order names() gives, so a test can compare the two to see whether a flow
    // left the stack as it found it.
    inline static const std::vector<std::string> kStartingScreens{"AccountsListView", "AccountDetailView"};

    void SetUp() override {
        for (const auto& name : kStartingScreens) screens->pushScreen(name, {}, {});
    }

    // The completion a test starts the flow with: it keeps every result.
    FlowCompletion recordResults() {
        // Captures the fixture by pointer, so a flow must not report after the fixture is gone. A
        // flow that reports twice leaves two entries, which a check on the size catches.
        return [this](FlowResult result) { results.push_back(std::move(result)); };
    }

    std::shared_ptr<uitest::RecordingScreenPresenter> screens = std::make_shared<uitest::RecordingScreenPresenter>();
    // Has to stay below screens, which its initializer reads: members are initialized in the order
    // they are declared.
    std::shared_ptr<RecordingMainWindow> window = std::make_shared<RecordingMainWindow>(screens);
    std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
    std::shared_ptr<ScriptedChanges> changes = std::make_shared<ScriptedChanges>();
    std::shared_ptr<InMemoryOrgStorage> orgs = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<UserRecords> users = std::make_shared<UserRecords>();
    std::shared_ptr<LidBiometrics> biometrics = std::make_shared<LidBiometrics>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<EventRecorder> metrics = std::make_shared<EventRecorder>();
    // SetUp does not fill this: the account is null until a test assigns what storeAccount
    // returns.
    StoredAccount stored;
    std::vector<FlowResult> results;
};

}  // namespace quarnel::flowtest
