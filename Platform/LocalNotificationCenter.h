#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The notification posted just before any window of the application closes; the Qt application posts it.
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";

// An in-process notification center: observers register for a name and are called, on the posting thread and in
// the order they registered, for every post of that name. An observer is held weakly: once its owner has gone it
// is dropped (at the next registration or post) and never called, so an owner need not remove itself. Thread-safe;
// no lock is held while an observer runs.
class LocalNotificationCenter {
public:
    using ObserverId = std::uint64_t;

    // The process's center.
    static LocalNotificationCenter& defaultCenter();

    template <class Owner>
    ObserverId addObserver(const std::string& name, std::weak_ptr<Owner> owner, std::function<void(Owner&)> handler) {
        return add(name, std::weak_ptr<void>(owner), [owner, handler = std::move(handler)] {
            if (auto alive = owner.lock()) handler(*alive);
        });
    }
    void removeObserver(ObserverId id);
    void post(const std::string& name);

private:
    struct Observer {
        ObserverId id;
        std::string name;
        std::weak_ptr<void> owner;
        std::function<void()> call;
    };
    ObserverId add(const std::string& name, std::weak_ptr<void> owner, std::function<void()> call);
    void dropObserversWhoseOwnersHaveGone();  // with mutex_ held

    std::mutex mutex_;
    ObserverId nextId_ = 1;
    std::vector<Observer> observers_;
};

}  // namespace platform
