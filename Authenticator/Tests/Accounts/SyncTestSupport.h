#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"
#include "VelkDeviceSDK/Sources/SignedNonceMethod.h"

namespace quarnel::testing {

// The org's policy with the given user-verification setting.
class FixedPolicy : public velk::sdk::QuarnelAuthenticatorPolicyProtocol {
public:
    explicit FixedPolicy(velk::sdk::UserVerificationPolicySetting setting) : setting_(std::move(setting)) {}
    velk::sdk::UserVerificationPolicySetting userVerification() const override { return setting_; }
    bool hasMethod(velk::sdk::MethodType) const override { return true; }
    bool isMethodActive(velk::sdk::MethodType) const override { return true; }

private:
    velk::sdk::UserVerificationPolicySetting setting_;
};

// An enrollment whose signed-nonce method has a user-verification key, or has none.
class EnrollmentWithSignedNonce : public velk::sdk::AuthenticatorEnrollment {
public:
    EnrollmentWithSignedNonce(const std::string& userId, const std::string& orgId, bool withUserVerificationKey,
                              std::optional<velk::sdk::ServerErrorCode> serverError = std::nullopt)
        : AuthenticatorEnrollment(velk::sdk::Organization{orgId, *platform::Url::parse("https://org.example.com")},
                                  velk::sdk::User{userId, userId + "@example.com"}, "enrollment-" + userId, "device-1",
                                  std::move(serverError), platform::Date(1'700'000'000.0), Factors{}, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
          reportsUserVerification(withUserVerificationKey),
          method_(std::make_shared<velk::sdk::SignedNonceMethod>(std::make_shared<velk::sdk::VelkFactorSignedNonce>(
              std::make_shared<velk::sdk::VelkFactorMetadataSignedNonce>(
                  "sig-" + userId, "pop-" + userId,
                  withUserVerificationKey ? std::optional<std::string>("uv-" + userId) : std::nullopt),
              nullptr, nullptr, nullptr))) {}

    std::shared_ptr<velk::sdk::SignedNonceMethod> signedNonceMethod() const override { return method_; }
    // What the enrollment says of itself; a test changes it where the SDK would update the enrollment.
    bool userVerificationEnabled() const override { return reportsUserVerification.load(); }
    std::atomic<bool> reportsUserVerification;

private:
    std::shared_ptr<velk::sdk::SignedNonceMethod> method_;
};

// The stored enrollments the test put in, and the policy downloads, which wait until the test answers them.
class ScriptedPolicyDownloads : public StoredEnrollmentsWrapper {
public:
    struct Download {
        std::string userId;
        PolicyCompletion answer;
    };

    void downloadOrgUVSettingWithUserId(const std::string& userId, PolicyCompletion onCompletion) override {
        std::lock_guard hold(mutex_);
        pending_.push_back({userId, std::move(onCompletion)});
        requested_.push_back(userId);
    }

    // The downloads asked for and not yet answered; they are the caller's to answer now.
    std::vector<Download> takePending() {
        std::lock_guard hold(mutex_);
        return std::exchange(pending_, {});
    }
    // Every user whose org's policy was asked for, in order; cleared by the call.
    std::vector<std::string> takeRequested() {
        std::lock_guard hold(mutex_);
        return std::exchange(requested_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Download> pending_;
    std::vector<std::string> requested_;
};

// The fingerprint reader in the state the test sets; no lid tasks. Any thread.
class FixedTouchID : public BiometricManagerProtocol {
public:
    TouchIDState getTouchIDState(const Context*) override {
        std::lock_guard hold(mutex_);
        return state_;
    }
    void unlockTouchID(const Context*, std::function<void()>,
                       std::function<void(std::optional<platform::Error>)>) override {}
    bool isInClamshellMode(const Context*) override { return false; }
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol>, const std::string&) override {}
    void removeLidTask(const std::string&) override {}

    void set(TouchIDState::Case state) {
        std::lock_guard hold(mutex_);
        state_ = TouchIDState::of(state);
    }

private:
    std::mutex mutex_;
    TouchIDState state_ = TouchIDState::of(TouchIDState::Case::touchIDAccessible);
};

// Runs the main queue until the answers the sync manager's update queue holds now have been handled, and what they
// posted to the main queue has run; false only when that hangs.
inline bool drainSyncUpdates(const std::shared_ptr<platform::DispatchQueue>& updates,
                             platform::RunLoopExecutor& runLoop) {
    const auto drained = std::make_shared<std::atomic<bool>>(false);
    updates->async([drained] { platform::DispatchQueue::main()->async([drained] { *drained = true; }); });
    return runLoop.runUntil([&] { return drained->load(); }, std::chrono::seconds(30));
}

}  // namespace quarnel::testing
