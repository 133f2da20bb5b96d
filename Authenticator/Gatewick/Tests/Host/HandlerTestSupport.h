/*
 * Replaces the collaborators of the request handler so that a test decides every outcome without a
 * real sign-on, sensor or store. A sign-on is stored with its callbacks uncalled, and the test
 * finishes it later by calling one of them; a biometric unlock instead answers inside the call.
 * The manager's records are guarded by a mutex and handed out as copies, so a test may look at
 * them while the handler works on another thread.
 */
#pragma once
// Doubles for the request handler's tests: an authentication manager that records the single-sign-on entry and
// answers validation as scripted, scripted biometrics, a user store that records warning signs, and the requests
// the browser would send.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Platform/Encoding.h"
#include "Platform/Json.h"

namespace quarnel::testing {

// Entries that the handler is not meant to use call ADD_FAILURE, which fails the running test but
// lets it go on, and none of the callbacks passed to them is called.
class RecordingAuthenticationManager : public AuthenticationManagerProtocol {
public:
    struct Validation {
        std::string issuer;
        std::string token;
        std::shared_ptr<VelkAccount> account;
    };
    // Nothing here has run yet when it is recorded: the test completes the sign-on by calling
    // onSuccess or onFailure itself.
    struct SignOn {
        std::shared_ptr<platform::AuthorizationRequest> request;
        std::shared_ptr<Context> context;
        IdentityStepCallbacks callbacks;
        std::function<void()> onSuccess;
        std::function<void()> onFailure;
    };

    void handleLoopbackChallenge(velk::sdk::LoopbackParameters, std::string, HeaderMap, std::shared_ptr<Context>,
                                 std::function<void()>, LoopbackFailure, IdentityStepCallbacks) override {
        ADD_FAILURE() << "the loopback entry is not Gatewick's";
    }
    void handleAuthentication(std::string, std::optional<HeaderMap>, std::optional<std::string>,
                              std::shared_ptr<Context>, std::function<void()>, CustomURLFailure,
                              IdentityStepCallbacks) override {
        ADD_FAILURE() << "the link entry is not Gatewick's";
    }
    void handleAuthentication(std::shared_ptr<platform::AuthorizationRequest> request, const BindingEventMaker&,
                              std::shared_ptr<Context> baseContext, IdentityStepCallbacks callbacks,
                              std::function<void()> onSuccess, std::function<void()> onFailure) override {
        // Only stores and returns. Calling a callback here would run the handler's code under a
        // mutex that is not recursive, so a call back into this manager would deadlock.
        std::lock_guard guard(mutex_);
        signOns_.push_back({std::move(request), std::move(baseContext), std::move(callbacks), std::move(onSuccess),
                            std::move(onFailure)});
    }
    bool validateChallengeRequest(const std::string& challengeIssuer, const std::string& challengeRequest,
                                  const std::shared_ptr<VelkAccount>& matchingEnrollment) override {
        std::lock_guard guard(mutex_);
        // Recorded whether the scripted answer is true or false, so a test can also check what a
        // refused challenge carried.
        validations_.push_back({challengeIssuer, challengeRequest, matchingEnrollment});
        return valid;
    }
    bool validateChallengeRequestWithOrg(const std::string&, const std::string&, const std::optional<Org>&) override {
        ADD_FAILURE() << "Gatewick validates with the matching account";
        return false;
    }
    ChallengeLink parseAppleEvent(std::string_view) override { return {}; }

    // The recorded callbacks hold the handler; a test lets go of them at its end.
    void forget() {
        // The callbacks are destroyed while the mutex is held, so nothing they own may call this
        // manager from its destructor.
        std::lock_guard guard(mutex_);
        signOns_.clear();
        validations_.clear();
    }

    // A copy, so the caller can walk it without the lock while further calls are recorded.
    std::vector<Validation> validations() const {
        std::lock_guard guard(mutex_);
        return validations_;
    }
    std::vector<SignOn> signOns() const {
        std::lock_guard guard(mutex_);
        return signOns_;
    }

    // The answer given to each validation. Set it before the handler can run on another thread,
    // since writing it takes no lock.
    bool valid = true;

private:
    mutable std::mutex mutex_;
    std::vector<Validation> validations_;
    std::vector<SignOn> signOns_;
};

// Unlocking calls exactly one of the two callbacks, on the caller's thread and before it returns.
class ScriptedBiometrics : public BiometricManagerProtocol {
public:
    TouchIDState getTouchIDState(const Context*) override { return TouchIDState::of(state); }
    void unlockTouchID(const Context*, std::function<void()> onSuccess,
                       std::function<void(std::optional<platform::Error>)> onFailure) override {
        // Counted before the callback runs, so a callback that looks at the count already finds
        // its own unlock in it.
        ++unlocks;
        if (unlockError) {
            onFailure(*unlockError);
        } else {
            onSuccess();
        }
    }
    bool isInClamshellMode(const Context*) override { return clamshell; }
    // Lid tasks are dropped, so no task runs from here however clamshell is changed.
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol>, const std::string&) override {}
    void removeLidTask(const std::string&) override {}

    TouchIDState::Case state = TouchIDState::Case::touchIDAccessible;
    // Empty means that unlocking succeeds; a value is passed to onFailure on every unlock until it
    // is reset.
    std::optional<platform::Error> unlockError;
    bool clamshell = false;
    int unlocks = 0;
};

// Records each warning sign added, with "current" (added whatever the user dismissed) or "unlessIgnored".
class WarningSignRecorder : public InMemoryUserStorage {
public:
    // Only records: the base class is not called, so the sign does not reach the in-memory store.
    void addCurrentWarningSign(const std::string& userId, WarningSign sign, const Context*) override {
        added.emplace_back(userId, sign, "current");
    }
    void addWarningSignIfNotIgnored(const std::string& userId, WarningSign sign, const Context*) override {
        added.emplace_back(userId, sign, "unlessIgnored");
    }
    // In call order: the user id, the sign, and which of the two methods was called.
    std::vector<std::tuple<std::string, WarningSign, std::string>> added;
};

// A compact token whose payload segment is the JSON text, base64url without padding.
inline std::string tokenWithPayload(const std::string& json) {
    // The outer segments are fixed, so two tokens differ only in their payload. The last one is
    // not computed from the others, which suits tests whose validation is scripted.
    return "eyJhbGciOiJSUzI1NiJ9." + platform::encoding::base64UrlEncode(platform::bytesFromString(json)) + ".c2ln";
}

}  // namespace quarnel::testing
