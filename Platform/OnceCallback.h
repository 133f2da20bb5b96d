#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch.h"

namespace platform {

template <class Signature>
class OnceCallback;

namespace detail {

template <class T>
struct IsStdFunction : std::false_type {};
template <class Signature>
struct IsStdFunction<std::function<Signature>> : std::true_type {};

template <class T>
struct IsOnceCallback : std::false_type {};
template <class Signature>
struct IsOnceCallback<OnceCallback<Signature>> : std::true_type {};

// Whether a callable handed to a one-shot may be empty (and then leaves the one-shot empty).
template <class F>
constexpr bool kMayBeEmpty = IsStdFunction<F>::value || std::is_pointer_v<F> || std::is_member_pointer_v<F>;

[[noreturn]] inline void calledEmptyOnceCallback() {
#ifndef NDEBUG
    // Like a failed assert: the caller answered twice, or answered a completion it had handed on.
    std::fputs("An empty one-shot callback was called (moved from, or called before)\n", stderr);
    std::abort();
#else
    throw std::bad_function_call();
#endif
}

}  // namespace detail

// A completion that runs at most once, and whose type says so: it is move-only, and calling it consumes it.
//
//     void Downloader::start(Request request, platform::OnceCallback<void(Result)> done);
//     ...
//     std::move(done)(std::move(result));   // done is empty from here on
//
// Only an rvalue can be called, so an answer is always written as std::move(done)(...), and a second answer
// through the same variable reads as a use after move. A one-shot that is empty (made empty, moved from, or
// called already) must not be called: in debug builds that ends the process, and elsewhere it throws
// std::bad_function_call. The callable it holds is released once the call returns, so whatever it captured (an
// owner, a transaction) is let go right after the answer, and never before it.
//
// It holds any callable that takes the arguments, move-only ones included (a lambda that captures a
// std::unique_ptr or another one-shot). An empty std::function or a null function pointer makes it empty.
//
// Dropped without being called, a plain one-shot answers nothing: it just releases its callable, as a
// std::function would. Where someone waits for the answer, make the completion with answerWhenDropped (below),
// so that it answers with a fixed result if it is destroyed uncalled: the waiter is then answered exactly once
// either way, by whoever ends the completion's life.
//
// Threads: it is a value with no lock; one thread at a time uses a given one-shot. It may be made on one thread
// and moved to and called on another. Handing one to another queue: deliverOn (below) for an answer that must
// reach the caller's queue; platform::bindToOwner (BoundCallback.h) binds a callback that holds one.
template <class R, class... Args>
class OnceCallback<R(Args...)> {
public:
    OnceCallback() = default;
    OnceCallback(std::nullptr_t) {}  // NOLINT: as std::function, nullptr is the empty one-shot

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, OnceCallback> && std::is_invocable_r_v<R, std::decay_t<F>, Args...>)
    OnceCallback(F&& callable) {  // NOLINT: any callable converts, as it does to std::function
        if constexpr (detail::kMayBeEmpty<std::decay_t<F>>) {
            if (!callable) return;
        } else if constexpr (detail::IsOnceCallback<std::decay_t<F>>::value) {
            if (!callable) return;
        }
        target_ = std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(callable));
    }

    OnceCallback(OnceCallback&&) noexcept = default;
    // Replacing a one-shot that was not called drops it (its answer when dropped, if it has one, runs).
    OnceCallback& operator=(OnceCallback&&) noexcept = default;
    OnceCallback(const OnceCallback&) = delete;
    OnceCallback& operator=(const OnceCallback&) = delete;
    ~OnceCallback() = default;

    explicit operator bool() const { return target_ != nullptr; }

    // Runs the callable and leaves this one-shot empty; the callable is destroyed once it has returned.
    R operator()(Args... args) && {
        if (!target_) detail::calledEmptyOnceCallback();
        const std::unique_ptr<Target> running = std::move(target_);
        return running->run(std::forward<Args>(args)...);
    }

private:
    struct Target {
        virtual ~Target() = default;
        virtual R run(Args&&... args) = 0;
    };
    template <class F>
    struct Holder final : Target {
        template <class Made>
        explicit Holder(Made&& made) : callable(std::forward<Made>(made)) {}
        R run(Args&&... args) override {
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::move(callable), std::forward<Args>(args)...);
            } else {
                return std::invoke(std::move(callable), std::forward<Args>(args)...);
            }
        }
        F callable;
    };

    std::unique_ptr<Target> target_;
};

namespace detail {

// The callable of a one-shot made by answerWhenDropped: the answer kept for a drop is given up when the call
// comes, and given when it is destroyed without one.
template <class... Args>
class AnswerWhenDropped {
public:
    template <class... Dropped>
    AnswerWhenDropped(OnceCallback<void(Args...)> callback, Dropped&&... dropped)
        : callback_(std::move(callback)), dropped_(std::in_place, std::forward<Dropped>(dropped)...) {}
    AnswerWhenDropped(AnswerWhenDropped&&) noexcept = default;
    AnswerWhenDropped& operator=(AnswerWhenDropped&&) = delete;
    ~AnswerWhenDropped() {
        // A moved-from one holds no callback, so only the last holder answers.
        if (callback_ && dropped_) std::apply(std::move(callback_), std::move(*dropped_));
    }

    void operator()(Args... args) && {
        dropped_.reset();
        std::move(callback_)(std::forward<Args>(args)...);
    }

private:
    OnceCallback<void(Args...)> callback_;
    std::optional<std::tuple<std::decay_t<Args>...>> dropped_;
};

}  // namespace detail

// A one-shot that answers callback exactly once: with the arguments it is called with, or, when it is destroyed
// (or replaced) without being called, with dropped, on the thread that destroys it. For a completion whose caller
// waits for an answer, as bindToOwnerOr's whenGone is for a call whose owner has gone:
//
//     manager.enroll(input, platform::answerWhenDropped(std::move(done), Result::failure(Error::cancelled)));
//
// The dropped answer must not throw (it runs from a destructor). An empty callback gives an empty one-shot.
template <class... Args, class... Dropped>
    requires std::is_constructible_v<std::tuple<std::decay_t<Args>...>, Dropped&&...>
OnceCallback<void(Args...)> answerWhenDropped(OnceCallback<void(Args...)> callback, Dropped&&... dropped) {
    if (!callback) return {};
    return detail::AnswerWhenDropped<Args...>(std::move(callback), std::forward<Dropped>(dropped)...);
}

// A one-shot delivered on queue: calling the result posts one item there that runs callback with the arguments.
// For a service's answer to its caller (answered on the main queue). Dropping the result uncalled drops callback
// (so its answer when dropped, if any, runs where the result is dropped). An empty callback stays empty.
template <class... Args>
OnceCallback<void(Args...)> deliverOn(std::shared_ptr<DispatchQueue> queue, OnceCallback<void(Args...)> callback) {
    if (!callback) return {};
    return [queue = std::move(queue), callback = std::move(callback)](Args... args) mutable {
        // A queue's items are copyable; the one-shot and its arguments travel in one shared box that only the
        // posted item opens.
        auto call = std::make_shared<OnceCallback<void()>>(
            [callback = std::move(callback), ... arguments = std::move(args)]() mutable {
                std::move(callback)(std::move(arguments)...);
            });
        queue->async([call] { std::move(*call)(); });
    };
}

}  // namespace platform
