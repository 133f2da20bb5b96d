#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "Authenticator/Coordinators/AuthenticationFlowCoordinatorProtocol.h"

namespace quarnel::testing {

// An authentication flow that keeps the completion it is started with, for the test to call when it likes, or
// calls it at once with what `onAuthenticate` answers.
class ScriptedAuthenticationFlow : public AuthenticationFlowCoordinatorProtocol {
public:
    using Outcome = platform::Result<void, AuthenticationError>;

    void authenticate(Completion completion) override {
        {
            std::lock_guard hold(mutex_);
            completion_ = completion;
            ++starts_;
        }
        if (onAuthenticate) onAuthenticate(completion);
    }

    // Reports an outcome through the completion the flow was started with.
    void complete(Outcome outcome) {
        Completion completion;
        {
            std::lock_guard hold(mutex_);
            completion = completion_;
        }
        completion(std::move(outcome));
    }

    int starts() const {
        std::lock_guard hold(mutex_);
        return starts_;
    }

    // Runs inside authenticate(), after the completion is kept.
    std::function<void(const Completion&)> onAuthenticate;

private:
    mutable std::mutex mutex_;
    Completion completion_;
    int starts_ = 0;
};

}  // namespace quarnel::testing
