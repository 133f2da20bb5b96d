/*
 * Replaces the machine's facts, the fingerprint reader and the health evaluation with objects
 * whose answers a test sets, so that device health models run without the real system. A model
 * from the factory gets its facts from the attribute manager and passes them to the scripted
 * health manager, which records them and either answers at once or keeps the completion. The
 * models of one factory share the same fakes. The health manager has a mutex because workers call
 * it; the other fakes have none, so their facts should be set before a load starts.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"

namespace quarnel::uitest {

// The machine's facts as a test sets them.
class FakeSignals : public velk::sdk::QuarnelBasicSignalsHelperProtocol {
public:
    velk::sdk::QuarnelScreenLockValue screenLock = velk::sdk::QuarnelScreenLockValue::passcode;
    // One step behind the latest version healthResult() gives by default, 12.8.1. That alone makes
    // nothing unhealthy: the status comes from the script, not from comparing the two.
    std::optional<std::string> version = "12.8.0";

    velk::sdk::QuarnelScreenLockValue screenLockType() const override { return screenLock; }
    bool secureHardwarePresent() const override { return false; }
    std::optional<std::string> osVersion() const override { return version; }
    std::optional<std::string> manufacturer() const override { return std::nullopt; }
    std::string model() const override { return "x86_64"; }
    std::optional<std::string> teamIdentifier() const override { return std::nullopt; }
    std::optional<velk::sdk::QuarnelDiskEncryptionValue> diskEncryptionType() const override { return std::nullopt; }
    std::optional<std::string> displayName() const override { return std::nullopt; }
};

class FakeBiometrics : public BiometricManagerProtocol {
public:
    TouchIDState state = TouchIDState::of(TouchIDState::Case::touchIDAccessible);

    TouchIDState getTouchIDState(const Context*) override { return state; }
    // Neither callback is called, so code that waits for an unlock would wait for good.
    void unlockTouchID(const Context*, std::function<void()>, std::function<void(std::optional<platform::Error>)>) override {}
    bool isInClamshellMode(const Context*) override { return false; }
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol>, const std::string&) override {}
    void removeLidTask(const std::string&) override {}
};

class FakeAttributeManager : public DeviceAttributeManagerProtocol {
public:
    std::optional<std::string> name = "Ada's laptop";
    std::optional<bool> encrypted = true;
    std::shared_ptr<FakeSignals> machine = std::make_shared<FakeSignals>();
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();

    std::optional<bool> isDiskEncrypted(const Context&) override { return encrypted; }
    std::optional<std::string> deviceName(const Context&) override { return name; }
    const velk::sdk::QuarnelBasicSignalsHelperProtocol& basicSignalsHelper() const override { return *machine; }
    // Hands out a reference, so a pointer of the protocol's type has to live in the object.
    // Converting biometrics here would return a reference to a temporary.
    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager() const override {
        return biometricsAsProtocol_;
    }

private:
    // Initialised from biometrics, which must therefore be declared before it. It keeps pointing
    // at that first object, so change the state inside it; assigning another object to biometrics
    // would not show here.
    const std::shared_ptr<BiometricManagerProtocol> biometricsAsProtocol_ = biometrics;
};

inline DeviceHealthResult healthResult(HealthStatus os, HealthStatus password, HealthStatus touchID, HealthStatus disk,
                                       std::optional<std::string> latest = "12.8.1") {
    DeviceHealthResult result;
    result.osVersionStatus = os;
    result.passwordStatus = password;
    result.touchIDStatus = touchID;
    result.diskEncryptionStatus = disk;
    result.latestOSVersion = std::move(latest);
    return result;
}

inline DeviceHealthResult allHealthy() {
    return healthResult(HealthStatus::healthy, HealthStatus::healthy, HealthStatus::healthy, HealthStatus::healthy);
}

// Judges as scripted: with an instant result every evaluation answers at once, on the worker that asked;
// without, each waits until the test answers it (from any thread).
class ScriptedHealthManager : public DeviceHealthManagerProtocol {
public:
    explicit ScriptedHealthManager(std::optional<DeviceHealthResult> instant = allHealthy())
        : instant_(std::move(instant)) {}

    void evaluateHealth(const DeviceAttributes& attributes, std::function<void(DeviceHealthResult)> completion) override {
        // The answer is copied under the lock and given after its release, since the completion
        // may call back into this object and the mutex is not recursive.
        std::optional<DeviceHealthResult> answerNow;
        {
            std::lock_guard lock(mutex_);
            // Recorded ahead of any answer, so evaluations() counts a request whether it is
            // answered or waits.
            asked_.push_back(attributes);
            if (instant_) {
                answerNow = instant_;
            } else {
                pending_.push_back(std::move(completion));
            }
        }
        if (answerNow) completion(*answerNow);
    }
    void hasHealthIssues(const DeviceAttributes&, std::function<void(bool)>) override {}

    // Applies to evaluations that come later; those already waiting stay so until answer() or
    // answerAll().
    void setInstant(std::optional<DeviceHealthResult> instant) {
        std::lock_guard lock(mutex_);
        instant_ = std::move(instant);
    }
    std::size_t evaluations() const {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }
    // Returns a copy, as a reference would outlive the lock while a worker may grow the list. at()
    // throws if that request has not come yet.
    DeviceAttributes asked(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return asked_.at(index);
    }
    // Answers the index-th evaluation that waits.
    void answer(std::size_t index, const DeviceHealthResult& result) {
        std::function<void(DeviceHealthResult)> completion;
        {
            std::lock_guard lock(mutex_);
            // The entry is copied and not removed, so positions stay fixed: answer(1) and then
            // answer(0) reach the second and the first. Evaluations answered instantly have no
            // position here.
            completion = pending_.at(index);
        }
        completion(result);
    }

    // Answers every evaluation that waits, oldest first.
    void answerAll(const DeviceHealthResult& result) {
        std::vector<std::function<void(DeviceHealthResult)>> completions;
        {
            std::lock_guard lock(mutex_);
            // Entries remain after an answer, so a second call runs the earlier completions again
            // along with the new ones.
            completions = pending_;
        }
        for (const auto& completion : completions) completion(result);
    }

private:
    mutable std::mutex mutex_;
    std::optional<DeviceHealthResult> instant_;
    std::vector<DeviceAttributes> asked_;
    std::vector<std::function<void(DeviceHealthResult)>> pending_;
};

// Models over one set of fakes; counts the models made.
class FakeHealthModelFactory : public DeviceHealthModelFactory {
public:
    std::shared_ptr<FakeAttributeManager> attributes = std::make_shared<FakeAttributeManager>();
    std::shared_ptr<ScriptedHealthManager> health = std::make_shared<ScriptedHealthManager>();
    // Weak, so that the factory does not keep a model alive and a test can see when it is gone.
    std::vector<std::weak_ptr<DeviceHealthViewModel>> made;

    std::shared_ptr<DeviceHealthViewModel> makeModel() override {
        auto model = DeviceHealthViewModel::make(std::make_shared<const DeviceHealthDependencies>(attributes, health));
        made.push_back(model);
        return model;
    }
};

}  // namespace quarnel::uitest
