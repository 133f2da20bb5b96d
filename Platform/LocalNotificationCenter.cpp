/*
 * Keeps callbacks under a name, each tied to a weakly held owner, and runs the matching ones on
 * the thread that posts. One mutex guards the list.
 */
#include "Platform/LocalNotificationCenter.h"

#include <algorithm>
#include <utility>

namespace platform {

LocalNotificationCenter& LocalNotificationCenter::defaultCenter() {
    static LocalNotificationCenter center;
    return center;
}

LocalNotificationCenter::ObserverId LocalNotificationCenter::add(const std::string& name, std::weak_ptr<void> owner,
                                                                 std::function<void()> call) {
    std::lock_guard lock(mutex_);
    dropObserversWhoseOwnersHaveGone();
    const ObserverId id = nextId_++;
    observers_.push_back({id, name, std::move(owner), std::move(call)});
    return id;
}

void LocalNotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const Observer& observer) { return observer.id == id; });
}

// The caller holds mutex_. An empty owner counts as gone too.
void LocalNotificationCenter::dropObserversWhoseOwnersHaveGone() {
    std::erase_if(observers_, [](const Observer& observer) { return observer.owner.expired(); });
}

void LocalNotificationCenter::post(const std::string& name) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        dropObserversWhoseOwnersHaveGone();
        for (const auto& observer : observers_) {
            if (observer.name == name) calls.push_back(observer.call);
        }
    }
    // Run from a snapshot with the mutex released, so a callback may add, remove or post. One
    // removed after the snapshot is still called this once.
    for (const auto& call : calls) call();
}

}  // namespace platform
