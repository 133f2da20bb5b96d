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

    void abandon() override {
        {
            std::lock_guard hold(mutex_);
            ++abandons_;
        }
        if (onAbandon) onAbandon();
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

    int abandons() const {
        std::lock_guard hold(mutex_);
        return abandons_;
    }

    // Runs inside authenticate(), after the completion is kept.
    std::function<void(const Completion&)> onAuthenticate;
    // Runs inside abandon().
    std::function<void()> onAbandon;

private:
    mutable std::mutex mutex_;
    Completion completion_;
    int starts_ = 0;
    int abandons_ = 0;
};

}  // namespace quarnel::testing
