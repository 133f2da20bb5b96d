/*
 * Answers user-presence questions from values stored beforehand, with one mutex around every read
 * and write. Outcomes are kept as optional codes and become errors through makeLAError when asked
 * for. canEvaluate and evaluate are scripted apart: neither looks at the other's settings.
 */
#include "Platform/Testing/ScriptedUserPresenceProvider.h"

namespace platform {

LABiometryType ScriptedUserPresenceProvider::biometryType() const {
    std::lock_guard lock(mutex_);
    return biometryType_;
}

std::optional<Error> ScriptedUserPresenceProvider::canEvaluate(LAPolicy policy) const {
    std::lock_guard lock(mutex_);
    auto found = canEvaluate_.find(policy);
    // A policy that was never set and one set to no code answer alike: it can be evaluated.
    if (found == canEvaluate_.end() || !found->second) return std::nullopt;
    return makeLAError(*found->second);
}

std::optional<Error> ScriptedUserPresenceProvider::evaluate(LAPolicy policy, const std::string& localizedReason) {
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is chosen, so failed evaluations are listed too.
    evaluations_.push_back({policy, localizedReason});
    std::optional<std::int64_t> code = defaultOutcome_;
    // Queued outcomes are used up in order, whatever the policy. With one code queued, the first
    // call answers it and the second answers the default.
    if (!outcomes_.empty()) {
        code = outcomes_.front();
        outcomes_.pop_front();
    }
    if (!code) return std::nullopt;
    return makeLAError(*code);
}

std::optional<Bytes> ScriptedUserPresenceProvider::biometryDomainState() const {
    std::lock_guard lock(mutex_);
    return biometryDomainState_;
}

void ScriptedUserPresenceProvider::setBiometryDomainState(std::optional<Bytes> state) {
    std::lock_guard lock(mutex_);
    biometryDomainState_ = std::move(state);
}

void ScriptedUserPresenceProvider::setBiometryType(LABiometryType type) {
    std::lock_guard lock(mutex_);
    biometryType_ = type;
}

void ScriptedUserPresenceProvider::setCanEvaluate(LAPolicy policy, std::optional<std::int64_t> errorCode) {
    std::lock_guard lock(mutex_);
    canEvaluate_[policy] = errorCode;
}

void ScriptedUserPresenceProvider::enqueueOutcome(std::optional<std::int64_t> errorCode) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(errorCode);
}

void ScriptedUserPresenceProvider::setDefaultOutcome(std::optional<std::int64_t> errorCode) {
    std::lock_guard lock(mutex_);
    defaultOutcome_ = errorCode;
}

std::vector<ScriptedUserPresenceProvider::Evaluation> ScriptedUserPresenceProvider::evaluations() const {
    std::lock_guard lock(mutex_);
    return evaluations_;
}

}  // namespace platform
