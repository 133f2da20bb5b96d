#pragma once
// Doubles of the account flows' suite: a fetcher whose sign-ins the test answers, an org store that records the
// settings written to it, an account list whose reload the test can hold, and the fixture that wires a flow to
// them over the recording window, a main queue the test pumps and a manual dispatch clock.

#include "Authenticator/Manager/AccountInfoFetcher.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Coordinators/AddAccountFlowCoordinator.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Tests/UI/AccountScreensFakes.h"
#include "Platform/Dispatch.h"
#include "Authenticator/Testing/HandoffMainExecutor.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::flowtest {

using Setting = velk::sdk::UserVerificationPolicySetting;

// An org policy with one setting.
class FixedPolicy : public velk::sdk::AuthenticatorPolicyProtocol {
public:
    explicit FixedPolicy(Setting setting) : setting_(std::move(setting)) {}
    Setting userVerification() const override { return setting_; }

private:
    Setting setting_;
};

// Keeps each sign-in the flow starts for the test to answer; the org's policy is the one the test set (none makes
// the request fail). The policy step is the real fetcher's.
class ScriptedFetcher : public AccountInfoFetcher {
public:
    struct Request {
        std::string org;
        std::function<void()> inProgress;
        InfoCompletion completion;
    };

    explicit ScriptedFetcher(std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
        : AccountInfoFetcher(nullptr, std::move(log), EnrollmentOptions::NONE,
                             [this](const platform::Url&, const std::string&, std::function<void(PolicyResult)> done) {
                                 if (policy) {
                                     done(PolicyResult::success(policy));
                                 } else {
                                     done(PolicyResult::failure(
                                         velk::sdk::DeviceAuthenticatorError::genericError("no metadata")));
                                 }
                             }) {}

    void getInfo(const std::string& org, const Context*, std::function<void()> inProgress,
                 InfoCompletion completion) override {
        requests.push_back({org, std::move(inProgress), std::move(completion)});
    }

    std::vector<Request> requests;
    std::shared_ptr<velk::sdk::AuthenticatorPolicyProtocol> policy = std::make_shared<FixedPolicy>(Setting::Kind::required);
};

// Org records in memory that also record each setting written through updateUVSetting, as the real store does.
class RecordingOrgStorage : public testing::InMemoryOrgStorage {
public:
    void updateUVSetting(const std::string& orgId, const std::optional<Setting>& setting) override {
        settingWrites.emplace_back(orgId, setting);
        auto org = getOrg(orgId);
        if (!org) return;
        org->uvSetting = setting;
        storeOrg(orgId, *org, nullptr);
    }
    std::vector<std::pair<std::string, std::optional<Setting>>> settingWrites;
};

// Counts reloads, which run on a worker; while held, a reload waits for release().
class HoldableAccountList : public AccountListProtocol {
public:
    AccountListItems accounts() const override { return {}; }
    void reloadAccounts() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_; });
        ++reloads_;
        changed_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits (bounded) until `count` reloads have finished.
    bool waitForReloads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reloads_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int reloads_ = 0;
};

// Records what the flow handed back.
struct CompletionRecorder {
    std::vector<AddAccountResult> results;
    AddAccountCompletion callback() {
        return [this](AddAccountResult result) { results.push_back(std::move(result)); };
    }
};

// The main queue on this thread, pumped by the test, and time that moves only when the test says.
class MainQueueFixture : public ::testing::Test {
protected:
    MainQueueFixture() {
        platform::MainQueue::setExecutor(runLoop);
        platform::DispatchClock::install(clock);
    }
    // The suite's other tests run on Qt's event loop again.
    ~MainQueueFixture() override {
        platform::DispatchClock::install(nullptr);
        platform::MainQueue::setExecutor(std::make_shared<quarnel::testing::HandoffMainExecutor>());
    }

    // Runs the main queue until nothing is left.
    void drain() {
        while (runLoop->runPending() > 0) {
        }
    }
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        drain();
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    std::shared_ptr<uitest::RecordingScreenPresenter> window = std::make_shared<uitest::RecordingScreenPresenter>();
};

}  // namespace quarnel::flowtest
