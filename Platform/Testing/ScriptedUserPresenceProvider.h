#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LocalAuthentication.h"

namespace platform {

// A UserPresenceProvider whose answers a test sets: the biometry type, what canEvaluate answers per policy,
// and a queue of evaluation outcomes (when the queue is empty, evaluations answer defaultOutcome).
// Every evaluation is recorded with its policy and reason.
class ScriptedUserPresenceProvider : public UserPresenceProvider {
public:
    struct Evaluation {
        LAPolicy policy;
        std::string localizedReason;
    };

    LABiometryType biometryType() const override;
    std::optional<Error> canEvaluate(LAPolicy policy) const override;
    std::optional<Error> evaluate(LAPolicy policy, const std::string& localizedReason) override;
    std::optional<Bytes> biometryDomainState() const override;

    void setBiometryType(LABiometryType type);
    // What biometryDomainState answers (by default no value).
    void setBiometryDomainState(std::optional<Bytes> state);
    // No code: the policy can be evaluated; a code: canEvaluate answers that kLAErrorDomain error.
    void setCanEvaluate(LAPolicy policy, std::optional<std::int64_t> errorCode);
    // Queues outcomes: no code is success, a code is that kLAErrorDomain error.
    void enqueueOutcome(std::optional<std::int64_t> errorCode);
    void setDefaultOutcome(std::optional<std::int64_t> errorCode);

    std::vector<Evaluation> evaluations() const;

private:
    mutable std::mutex mutex_;
    LABiometryType biometryType_ = LABiometryType::touchID;
    std::map<LAPolicy, std::optional<std::int64_t>> canEvaluate_;
    std::deque<std::optional<std::int64_t>> outcomes_;
    std::optional<std::int64_t> defaultOutcome_;
    std::optional<Bytes> biometryDomainState_;
    std::vector<Evaluation> evaluations_;
};

}  // namespace platform
