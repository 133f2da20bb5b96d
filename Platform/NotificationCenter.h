#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Value.h"

namespace platform {

// A button of a notification.
struct NotificationAction {
    // What the action does to the session; bits, combined with |.
    enum Options : std::uint32_t {
        none = 0,
        // The user must unlock the session before the action runs.
        authenticationRequired = 1u << 0,
        destructive = 1u << 1,
        // The action brings the application to the front.
        foreground = 1u << 2,
    };

    std::string identifier;
    std::string title;
    std::uint32_t options = none;

    bool operator==(const NotificationAction&) const = default;
};

// A kind of notification the application posts, with the actions it offers.
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    std::vector<std::string> intentIdentifiers;
    std::uint32_t options = 0;

    bool operator==(const NotificationCategory&) const = default;
};

// A notification the application received, as the SDK is handed it. The user information keeps its keys as
// they came, so a key that is not text can reach the reader and be refused there.
struct Notification {
    std::string requestIdentifier;
    std::vector<std::pair<Value, Value>> userInfo;
};

// The user's response to a notification: the notification and the identifier of the chosen action.
struct NotificationResponse {
    Notification notification;
    std::string actionIdentifier;
};

// The process's notification categories: read and replaced asynchronously, each answer delivered on the
// centre's own serial queue ("platform.notifications"), never inside the call. The categories are kept in
// memory; delivering notifications to the desktop is not this object's work.
//
// Thread-safe: every read and write of the categories runs on the centre's queue, in call order.
class NotificationCenter {
public:
    using Categories = std::vector<NotificationCategory>;

    static constexpr const char* kQueueLabel = "platform.notifications";

    NotificationCenter();
    virtual ~NotificationCenter() = default;

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre (made on first use).
    static std::shared_ptr<NotificationCenter> current();

    // Hands the registered categories, in registration order, to the completion on the centre's queue.
    virtual void getNotificationCategories(std::function<void(Categories)> completion);
    // Replaces the registered categories; a category equal to an earlier one in the list is kept once.
    virtual void setNotificationCategories(Categories categories);

private:
    const std::shared_ptr<DispatchQueue> queue_;
    // Touched on queue_ only.
    std::shared_ptr<Categories> categories_;
};

}  // namespace platform
