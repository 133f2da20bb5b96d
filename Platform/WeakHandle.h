#pragma once

#include <memory>
#include <utility>

#include "Platform/SourceLocation.h"
#include "Platform/ThreadChecks.h"

namespace platform {

namespace detail {

// What an owner's factory and its handles share: whether the owner still lives, and the queue it lives on.
class WeakHandleFlag {
public:
    explicit WeakHandleFlag(std::shared_ptr<DispatchQueue> home) : sequence_(std::move(home)) {}

    bool isAlive(const SourceLocation& where) const {
        sequence_.check(where);
        return alive_;
    }
    void invalidate(bool handlesRemain, const SourceLocation& where) {
        // With no handle left nobody can read the flag any more, so an owner may then go from any thread.
        if (handlesRemain) sequence_.check(where);
        alive_ = false;
    }
    const std::shared_ptr<DispatchQueue>& home() const { return sequence_.home(); }

private:
    const SequenceChecker sequence_;
    bool alive_ = true;
};

}  // namespace detail

template <class Owner>
class WeakHandleFactory;

// A weak reference to an owner that is not shared: a value member, or an object held by std::unique_ptr. It
// answers the owner while the owner lives and null once it has gone. Handles are made by the owner's
// WeakHandleFactory; bind them with platform::bindToOwner (BoundCallback.h) rather than testing them by hand.
//
// Threads: an owner lives on one home queue (the main queue for most), and a handle says whether its owner lives
// only there: get() and the bound callbacks over it run on the home queue, and in debug builds anywhere else ends
// the process with the caller's location (as SequenceChecker does). Making, copying, moving and dropping a handle
// is allowed on any thread, so a handle may travel to another thread, but the only way to reach the owner from
// there is the queue form of bindToOwner, which posts each call to the home queue and looks the owner up when the
// item runs. A handle keeps nothing of its owner alive.
template <class Owner>
class WeakHandle {
public:
    WeakHandle() = default;

    // The owner while it lives, else null. On the owner's home queue only.
    Owner* get(const SourceLocation& where = SourceLocation::current()) const {
        return flag_ && flag_->isAlive(where) ? owner_ : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }

    // The queue the owner lives on (null for an empty handle): where a call that reaches the owner must run.
    std::shared_ptr<DispatchQueue> home() const { return flag_ ? flag_->home() : nullptr; }

private:
    friend class WeakHandleFactory<Owner>;
    WeakHandle(std::shared_ptr<const detail::WeakHandleFlag> flag, Owner* owner)
        : flag_(std::move(flag)), owner_(owner) {}

    std::shared_ptr<const detail::WeakHandleFlag> flag_;
    Owner* owner_ = nullptr;
};

// Makes the weak handles of one owner. The owner keeps it as its LAST member: members go in reverse order, so the
// handles turn null before any other member is torn down, and a callback that a member's teardown sets off finds
// its owner gone rather than half destroyed. (While the owner's own destructor body runs the handles still answer
// it.) The owner goes on its home queue whenever handles of it remain; in debug builds anywhere else ends the
// process, since a handle could be read on the home queue at the same time.
//
//     class Downloader {
//         ...
//         platform::WeakHandleFactory<Downloader> weak_{*this, platform::DispatchQueue::main()};
//     };
//     session->start(request, platform::bindToOwner(weak_.handle(), [](Downloader& self, Result result) {
//         self.finish(std::move(result));
//     }));
template <class Owner>
class WeakHandleFactory {
public:
    WeakHandleFactory(Owner& owner, std::shared_ptr<DispatchQueue> home)
        : owner_(&owner), flag_(std::make_shared<detail::WeakHandleFlag>(std::move(home))) {}
    ~WeakHandleFactory() { flag_->invalidate(flag_.use_count() > 1, SourceLocation::current()); }
    WeakHandleFactory(const WeakHandleFactory&) = delete;
    WeakHandleFactory& operator=(const WeakHandleFactory&) = delete;

    // Any thread may make a handle.
    WeakHandle<Owner> handle() const { return WeakHandle<Owner>(flag_, owner_); }

private:
    Owner* const owner_;
    const std::shared_ptr<detail::WeakHandleFlag> flag_;
};

}  // namespace platform
