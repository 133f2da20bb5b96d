#pragma once

// Shared by the binding-event suites: a facade that stands a scripted manager in place of its own, and that
// manager, which keeps what each event handed over and finishes the run with the outcome the test set.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Sources/QuarnelAuthenticatorsManager.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"

namespace velk::sdk::testing {

// What an event handed to the manager.
struct HandOver {
    bool returnsToken = false;  // the credential path: the token comes back, nothing is posted
    std::string challengeRequest;
    std::optional<std::string> stateHandle;
    std::optional<platform::HttpHeaders> httpHeaders;
    std::optional<std::string> loginHint;
};

// Ends every challenge with the set outcome, on the global queue as a real run does.
class ScriptedChallengeManager : public QuarnelAuthenticatorsManager {
public:
    explicit ScriptedChallengeManager(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : QuarnelAuthenticatorsManager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::move(logger)) {}

    void verifyDeviceChallenge(const std::string& request, std::optional<std::string> stateHandle,
                               std::optional<platform::HttpHeaders> httpHeaders, std::optional<std::string> loginHint,
                               IdentityStepClosure, PostingCompletion onCompletion) override {
        record({false, request, std::move(stateHandle), std::move(httpHeaders), std::move(loginHint)});
        platform::DispatchQueue::global()->async(
            [result = postedResult, failure = error, onCompletion = std::move(onCompletion)] {
                onCompletion(result, failure);
            });
    }
    void verifyDeviceChallenge(const std::string& request, std::optional<std::string> stateHandle,
                               std::optional<platform::HttpHeaders> httpHeaders, IdentityStepClosure,
                               ReturningCompletion onCompletion) override {
        record({true, request, std::move(stateHandle), std::move(httpHeaders), std::nullopt});
        platform::DispatchQueue::global()->async(
            [answer = token, failure = error, onCompletion = std::move(onCompletion)] {
                onCompletion(answer, failure, nullptr);
            });
    }

    std::vector<HandOver> handOvers() const {
        std::lock_guard lock(mutex_);
        return handOvers_;
    }

    // The outcome of every run from now on.
    std::shared_ptr<const HTTPURLResult> postedResult;
    std::optional<std::string> token;
    std::optional<DeviceAuthenticatorError> error;

private:
    void record(HandOver handOver) {
        std::lock_guard lock(mutex_);
        handOvers_.push_back(std::move(handOver));
    }

    mutable std::mutex mutex_;
    std::vector<HandOver> handOvers_;
};

// A facade that is set up (or not) as the test says and answers with the scripted manager.
class ScriptedFacade : public VelkAuthenticator {
public:
    ScriptedFacade(std::shared_ptr<QuarnelAuthenticatorsManager> manager, bool initialized)
        : manager_(std::move(manager)), initialized_(initialized) {}

    std::shared_ptr<QuarnelAuthenticatorsManager> authenticatorsManager() const override {
        return initialized_ ? manager_ : nullptr;
    }
    bool isInitialized() const override { return initialized_; }

private:
    const std::shared_ptr<QuarnelAuthenticatorsManager> manager_;
    const bool initialized_;
};

}  // namespace velk::sdk::testing
