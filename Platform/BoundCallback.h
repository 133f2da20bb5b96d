#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/SourceLocation.h"
#include "Platform/WeakHandle.h"

namespace platform {

namespace detail {

// How the bound callables below find their owner: through a std::weak_ptr, or through a WeakHandle on its home queue.
template <class Owner>
struct SharedOwner {
    std::weak_ptr<Owner> owner;
    std::shared_ptr<Owner> find() const { return owner.lock(); }
};
template <class Owner>
struct HandleOwner {
    WeakHandle<Owner> owner;
    SourceLocation boundAt;
    Owner* find() const { return owner.get(boundAt); }
};
struct NothingWhenGone {
    void operator()() const {}
};

// What bindToOwner and bindToOwnerOr return. It can be called as const whenever its callback and whenGone can; a
// callback that answers a one-shot completion it holds (OnceCallback.h) moves it out, so then only a non-const
// call compiles.
template <class Find, class Callback, class WhenGone>
class OwnerBoundCall {
public:
    OwnerBoundCall(Find find, Callback callback, WhenGone whenGone)
        : find_(std::move(find)), callback_(std::move(callback)), whenGone_(std::move(whenGone)) {}

    template <class... Args>
    void operator()(Args&&... args) {
        call(*this, std::forward<Args>(args)...);
    }
    template <class... Args>
        requires std::is_invocable_v<const Callback&, decltype(*std::declval<const Find&>().find()), Args...> &&
                 std::is_invocable_v<const WhenGone&>
    void operator()(Args&&... args) const {
        call(*this, std::forward<Args>(args)...);
    }

private:
    template <class Self, class... Args>
    static void call(Self& self, Args&&... args) {
        if (const auto owner = self.find_.find()) {
            self.callback_(*owner, std::forward<Args>(args)...);
        } else {
            self.whenGone_();
        }
    }

    Find find_;
    Callback callback_;
    WhenGone whenGone_;
};

}  // namespace detail

// A callback bound to an owner that it holds weakly. Calling the result runs callback(owner, args...) while
// the owner lives and drops the call once it has gone, so a completion never keeps its owner alive and never
// touches one that has been released. This is the one way to write "hold the owner weakly" here; do not
// capture weak_from_this() by hand.
//
//     session->start(request, platform::bindToOwner(weak_from_this(), [](Downloader& self, Result result) {
//         self.finish(std::move(result));
//     }));
//
// The call runs on the caller's thread.
//
// Each form also takes a WeakHandle (WeakHandle.h) instead, for an owner that is a value or a std::unique_ptr:
//
//     session->start(request, platform::bindToOwner(weak_.handle(), [](Downloader& self, Result result) {
//         self.finish(std::move(result));
//     }));
//
// Such a handle is read on its owner's home queue only, so the forms without a queue must be called there (in
// debug builds a call anywhere else ends the process, naming the line that bound it); a callback that another
// thread calls takes the queue form. The std::weak_ptr forms are for owners that are really shared.
//
// The in-place forms may bind a callback that holds a one-shot completion (OnceCallback.h) and answers it by
// moving it out; make the result a OnceCallback, so it is called once. A completion made with answerWhenDropped
// then still answers its waiter when the owner has gone, as the dropped call releases it.
template <class Owner, class Callback>
auto bindToOwner(std::weak_ptr<Owner> owner, Callback callback) {
    return detail::OwnerBoundCall(detail::SharedOwner<Owner>{std::move(owner)}, std::move(callback),
                                  detail::NothingWhenGone{});
}

template <class Owner, class Callback>
auto bindToOwner(WeakHandle<Owner> owner, Callback callback, SourceLocation boundAt = SourceLocation::current()) {
    return detail::OwnerBoundCall(detail::HandleOwner<Owner>{std::move(owner), boundAt}, std::move(callback),
                                  detail::NothingWhenGone{});
}

// The same, for a step whose caller waits on an answer: once the owner has gone, a call runs whenGone() instead
// (on the caller's thread, without the arguments), so an operation that its owner gave up still answers whoever
// waits on it, once, and never touches the released owner.
//
//     facade->enroll(parameters,
//                    platform::bindToOwnerOr(
//                        weak_from_this(), [](Manager& self, Result result) { self.finish(std::move(result)); },
//                        [onFailure] { onFailure(Error::cancelled); }));
template <class Owner, class Callback, class WhenGone>
auto bindToOwnerOr(std::weak_ptr<Owner> owner, Callback callback, WhenGone whenGone) {
    return detail::OwnerBoundCall(detail::SharedOwner<Owner>{std::move(owner)}, std::move(callback),
                                  std::move(whenGone));
}

template <class Owner, class Callback, class WhenGone>
auto bindToOwnerOr(WeakHandle<Owner> owner, Callback callback, WhenGone whenGone,
                   SourceLocation boundAt = SourceLocation::current()) {
    return detail::OwnerBoundCall(detail::HandleOwner<Owner>{std::move(owner), boundAt}, std::move(callback),
                                  std::move(whenGone));
}

// The same, delivered on queue: each call posts an item there (its arguments copied), and the owner is
// looked up when the item runs, so an owner released before then still drops the call. Use it wherever a
// completion must reach an object on its home queue (the main queue for anything that touches widgets).
template <class Owner, class Callback>
auto bindToOwner(std::weak_ptr<Owner> owner, std::shared_ptr<DispatchQueue> queue, Callback callback) {
    return [owner = std::move(owner), queue = std::move(queue),
            callback = std::make_shared<Callback>(std::move(callback))](auto&&... args) {
        queue->async([owner, callback, ... arguments = std::forward<decltype(args)>(args)]() mutable {
            if (const auto strong = owner.lock()) (*callback)(*strong, std::move(arguments)...);
        });
    };
}

// With a WeakHandle the queue is the owner's home queue; the call itself may come from any thread.
template <class Owner, class Callback>
auto bindToOwner(WeakHandle<Owner> owner, std::shared_ptr<DispatchQueue> queue, Callback callback,
                 SourceLocation boundAt = SourceLocation::current()) {
    return [owner = std::move(owner), queue = std::move(queue),
            callback = std::make_shared<Callback>(std::move(callback)), boundAt](auto&&... args) {
        queue->async([owner, callback, boundAt, ... arguments = std::forward<decltype(args)>(args)]() mutable {
            if (Owner* const alive = owner.get(boundAt)) (*callback)(*alive, std::move(arguments)...);
        });
    };
}

// A callback delivered on queue without an owner: each call posts an item there that runs the callback with the
// arguments copied. For a service's answer to its caller (a service that screens call answers on the main queue),
// where the caller itself decides what it holds weakly. An empty callback stays empty.
template <class... Args>
std::function<void(Args...)> deliverOn(std::shared_ptr<DispatchQueue> queue, std::function<void(Args...)> callback) {
    if (!callback) return {};
    return [queue = std::move(queue), callback = std::make_shared<std::function<void(Args...)>>(std::move(callback))](
               Args... args) {
        queue->async([callback, ... arguments = std::move(args)]() mutable { (*callback)(std::move(arguments)...); });
    };
}

}  // namespace platform
