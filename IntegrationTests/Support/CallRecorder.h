#pragma once

// Test support: a recorder of a callback's calls from any thread. Header-only; used by test binaries only.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quarnel::testsupport {

// The calls of one callback, from any thread. waitUntilReleased() returns once every copy of the callback is
// gone, after which no further call can come: that is how a test sees that a completion ran exactly once.
template <class... Args>
class CallRecorder {
public:
    using Call = std::tuple<std::decay_t<Args>...>;

    std::function<void(Args...)> callback() {
        auto lease = std::shared_ptr<void>(nullptr, [state = state_](void*) {
            std::lock_guard lock(state->mutex);
            state->released = true;
            state->changed.notify_all();
        });
        return [state = state_, lease](Args... args) {
            std::lock_guard lock(state->mutex);
            state->calls.emplace_back(std::move(args)...);
            state->threads.push_back(std::this_thread::get_id());
            state->changed.notify_all();
        };
    }

    // The first call; throws when none comes within 20 seconds.
    Call first() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !state_->calls.empty(); })) {
            throw std::runtime_error("no call within 20 seconds");
        }
        return state_->calls.front();
    }
    std::thread::id firstThread() {
        first();
        std::lock_guard lock(state_->mutex);
        return state_->threads.front();
    }
    void waitUntilReleased() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->released; })) {
            throw std::runtime_error("callback still held after 20 seconds");
        }
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.size();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Call> calls;
        std::vector<std::thread::id> threads;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quarnel::testsupport
