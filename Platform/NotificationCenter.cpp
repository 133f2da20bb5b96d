#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <utility>
#include "Platform/NeverDestroyed.h"

namespace platform {

NotificationCenter::NotificationCenter()
    : queue_(DispatchQueue::create(kQueueLabel)), categories_(std::make_shared<Categories>()) {}

std::shared_ptr<NotificationCenter> NotificationCenter::current() {
    static const auto& center = platform::neverDestroyed(std::make_shared<NotificationCenter>());
    return center;
}

void NotificationCenter::getNotificationCategories(std::function<void(Categories)> completion) {
    // The queued items hold the store, not the centre, so work already queued still runs when the centre goes.
    queue_->async([categories = categories_, completion = std::move(completion)] { completion(*categories); });
}

void NotificationCenter::setNotificationCategories(Categories categories) {
    Categories unique;
    for (auto& category : categories) {
        if (std::find(unique.begin(), unique.end(), category) == unique.end()) unique.push_back(std::move(category));
    }
    queue_->async([store = categories_, unique = std::move(unique)]() mutable { *store = std::move(unique); });
}

}  // namespace platform
