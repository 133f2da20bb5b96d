/*
 * Lets a test run the sign-in flow without a network, a fingerprint reader or windows. A call that
 * would finish later keeps its callbacks here, so the flow stays at that point until the test
 * invokes one of them. The authentication manager guards its records with a mutex, since
 * validation reaches it from worker threads. The other doubles use plain fields and must not be
 * touched from two threads at once. The last two write into storage that the test owns and that
 * must outlive them.
 */
#pragma once
// Doubles of the sign-in flow's services: each records what the flow asked and lets the test answer, on the
// thread the test chooses.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/RemediationMessageStepCoordinatorProtocol.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace quarnel::signintest {

// The authentication manager: validation answers `valid` on whatever thread asks (and remembers whether that was
// the main thread); each sign-in entry is recorded with its callbacks for the test to answer.
class FakeAuthenticationManager : public AuthenticationManagerProtocol {
public:
    // Filled by position in both entry points below, so a field added or moved here has to be
    // added or moved in both braced lists.
    struct SignIn {
        bool loopback = true;
        // The raw POST body when `loopback` is true, otherwise the challenge request itself.
        std::string challengeOrBody;
        // Set for each loopback sign-in, even when the map is empty; a custom-URL sign-in keeps
        // whatever the flow passed, which may be no value.
        std::optional<HeaderMap> headers;
        std::optional<std::string> loginHint;
        std::shared_ptr<Context> context;
        std::function<void()> success;
        // Of the two failure callbacks the one matching `loopback` is filled and the other is
        // null, so check `loopback` before calling either.
        LoopbackFailure loopbackFailure;
        CustomURLFailure customURLFailure;
        IdentityStepCallbacks callbacks;
        // Whether the sign-in was started on the main thread (the device SDK blocks on the network).
        bool onMainThread = false;
    };

    // The decoded parameters are dropped: a test that wants to check them has to go by the raw
    // body.
    void handleLoopbackChallenge(velk::sdk::LoopbackParameters, std::string postData, HeaderMap httpHeaders,
                                 std::shared_ptr<Context> baseContext, std::function<void()> success,
                                 LoopbackFailure failure, IdentityStepCallbacks callbacks) override {
        std::lock_guard hold(mutex_);
        // The thread is asked about here, inside the call, because the record may later be read on
        // a different thread.
        signIns_.push_back(SignIn{true, std::move(postData), std::move(httpHeaders), std::nullopt,
                                  std::move(baseContext), std::move(success), std::move(failure), nullptr,
                                  std::move(callbacks), platform::MainQueue::isMainThread()});
    }
    void handleAuthentication(std::string challengeRequest, std::optional<HeaderMap> httpRequestHeaders,
                              std::optional<std::string> loginHint, std::shared_ptr<Context> baseContext,
                              std::function<void()> success, CustomURLFailure failure,
                              IdentityStepCallbacks callbacks) override {
        std::lock_guard hold(mutex_);
        signIns_.push_back(SignIn{false, std::move(challengeRequest), std::move(httpRequestHeaders),
                                  std::move(loginHint), std::move(baseContext), std::move(success), nullptr,
                                  std::move(failure), std::move(callbacks), platform::MainQueue::isMainThread()});
    }
    // Records nothing and calls neither callback, so a sign-in that came through this overload
    // would not show in signIns() and would not finish.
    void handleAuthentication(std::shared_ptr<platform::AuthorizationRequest>, const BindingEventMaker&,
                              std::shared_ptr<Context>, IdentityStepCallbacks, std::function<void()>,
                              std::function<void()>) override {}

    // The flow is expected to use the overload that takes an org. A call here marks the test as
    // failed but does not stop it, so the flow goes on as if the challenge had been refused.
    bool validateChallengeRequest(const std::string&, const std::string&,
                                  const std::shared_ptr<VelkAccount>&) override {
        ADD_FAILURE() << "the flow hands validation the org record it read";
        return false;
    }
    bool validateChallengeRequestWithOrg(const std::string& challengeIssuer, const std::string&,
                                         const std::optional<Org>& matchingOrg) override {
        // Overwritten by each validation, so it tells about the latest one. It is atomic, as is
        // `valid`, because the test reads and sets them without the mutex.
        validatedOnMain = platform::MainQueue::isMainThread();
        std::lock_guard hold(mutex_);
        validations_.push_back({challengeIssuer, matchingOrg});
        return valid;
    }
    ChallengeLink parseAppleEvent(std::string_view) override { return {}; }

    // Hands out a copy, so the test can call a recorded callback with the mutex free. A callback
    // may make the flow start another sign-in, which would lock the same mutex again and grow the
    // vector.
    std::vector<SignIn> signIns() const {
        std::lock_guard hold(mutex_);
        return signIns_;
    }
    // Needs at least one recorded sign-in, since back() of an empty vector is undefined; wait for
    // one through signIns() first.
    SignIn lastSignIn() const {
        std::lock_guard hold(mutex_);
        return signIns_.back();
    }
    std::vector<std::pair<std::string, std::optional<Org>>> validations() const {
        std::lock_guard hold(mutex_);
        return validations_;
    }

    std::atomic<bool> valid{true};
    std::atomic<bool> validatedOnMain{false};

private:
    mutable std::mutex mutex_;
    std::vector<SignIn> signIns_;
    std::vector<std::pair<std::string, std::optional<Org>>> validations_;
};

// The fingerprint reader and the lid as the test sets them; the unlock prompt and the lid tasks wait for the test.
class FakeBiometrics : public BiometricManagerProtocol {
public:
    TouchIDState getTouchIDState(const Context*) override { return TouchIDState::of(state); }
    // One prompt is remembered at a time: a second call replaces the callbacks of the first, while
    // `unlocks` counts both.
    void unlockTouchID(const Context*, std::function<void()> onSuccess,
                       std::function<void(std::optional<platform::Error>)> onFailure) override {
        unlockSuccess = std::move(onSuccess);
        unlockFailure = std::move(onFailure);
        ++unlocks;
    }
    bool isInClamshellMode(const Context*) override { return clamshell; }
    // A second task under the same key replaces the first, so the map shows what is waiting now.
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol> task, const std::string& forKey) override {
        lidTasks[forKey] = std::move(task);
    }
    // The key is noted even when no task was stored under it, so a test can see removals that had
    // nothing to remove.
    void removeLidTask(const std::string& forKey) override {
        lidTasks.erase(forKey);
        removedLidTasks.push_back(forKey);
    }

    TouchIDState::Case state = TouchIDState::Case::touchIDAccessible;
    bool clamshell = false;
    int unlocks = 0;
    std::function<void()> unlockSuccess;
    std::function<void(std::optional<platform::Error>)> unlockFailure;
    std::map<std::string, std::shared_ptr<BiometricLidOpenTaskProtocol>> lidTasks;
    std::vector<std::string> removedLidTasks;
};

// Answers with fixed settings, except for inline enrollment, which the test switches and which
// also notes the requirement it was asked about.
class FakeConfig : public VelkConfigManagerProtocol {
public:
    bool isLoopbackEnabled() override { return true; }
    std::vector<platform::Bytes> readEdrConfig() override { return {}; }
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement type) override {
        askedFor = type;
        return inlineEnrollment;
    }
    bool isDeviceHealthEnabled() override { return false; }
    bool isCorruptedKeysRemediationEnabled() override { return false; }

    bool inlineEnrollment = false;
    // Empty until the flow asks, then the requirement of its latest question.
    std::optional<velk::sdk::UserVerificationChallengeRequirement> askedFor;
};

// The stored enrollments, and the org-setting downloads waiting for the test's answer.
class FakeDevicesSDK : public testing::StoredEnrollmentsWrapper {
public:
    // Each request gets its own entry in the order asked, also when the same user is asked for
    // twice, so the test can answer them separately and in any order.
    void downloadOrgUVSettingWithUserId(const std::string& userId, PolicyCompletion onCompletion) override {
        downloads.push_back({userId, std::move(onCompletion)});
    }
    std::vector<std::pair<std::string, PolicyCompletion>> downloads;
};

class FakeApplication : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<ColorScheme>) override {}
    void activate(bool ignoringOtherApps) override {
        // Counts just the activations that push past other applications; a call with false leaves
        // the number as it was.
        if (ignoringOtherApps) ++activations;
    }
    void terminate(const void*) override {}
    int activations = 0;
};

// The inline add-account flow: records its start; the test finishes it through the completion.
class FakeInlineAddAccount : public InlineAddAccountFlowCoordinatorProtocol {
public:
    void setCompletion(AddAccountCompletion onDone) override { completion = std::move(onDone); }
    void start() override { ++starts; }
    // Empty until the flow sets it, so the test must let the flow get that far before it calls
    // this.
    AddAccountCompletion completion;
    int starts = 0;
};

// Owned by the flow that asked for it; records each step it is given into the test's list.
class FakeMessageStep : public RemediationMessageStepCoordinatorProtocol {
public:
    explicit FakeMessageStep(std::vector<std::shared_ptr<velk::sdk::RemediationStepMessage>>& handled)
        : handled_(handled) {}
    void handleMessageStep(std::shared_ptr<velk::sdk::RemediationStepMessage> step) override {
        handled_.push_back(std::move(step));
    }

private:
    // A reference, because the flow may destroy this object before the test looks at the list.
    std::vector<std::shared_ptr<velk::sdk::RemediationStepMessage>>& handled_;
};

// Counts its starts where the test reads them: the flow that asked for it owns it.
class FakeViewAccountFlow : public ViewAccountFlowCoordinatorProtocol {
public:
    explicit FakeViewAccountFlow(int& starts) : starts_(starts) {}
    void start() override { ++starts_; }

private:
    int& starts_;
};

}  // namespace quarnel::signintest
