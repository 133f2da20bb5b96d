#include "Platform/UrlEventDispatcher.h"

#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Dispatch.h"

namespace platform {

namespace {

// Installed and removed on the main queue, dispatched from whatever thread received the URL.
struct HandlerSlot {
    std::mutex mutex;
    std::shared_ptr<const UrlEventDispatcher::Handler> handler;  // guarded by mutex
    UrlEventDispatcher::Installation installation = 0;           // guarded by mutex; of the handler above
    UrlEventDispatcher::Installation lastInstallation = 0;       // guarded by mutex
};

HandlerSlot& slot() {
    static HandlerSlot shared;
    return shared;
}

}  // namespace

UrlEventDispatcher::Installation UrlEventDispatcher::install(Handler handler) {
    auto installed = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::shared_ptr<const Handler> replaced;  // released after the lock, like a removed handler
    std::lock_guard hold(slot().mutex);
    replaced = std::exchange(slot().handler, std::move(installed));
    slot().installation = ++slot().lastInstallation;
    return slot().installation;
}

void UrlEventDispatcher::remove() {
    std::shared_ptr<const Handler> removed;
    {
        std::lock_guard hold(slot().mutex);
        removed = std::exchange(slot().handler, nullptr);
        slot().installation = 0;
    }
    // The handler's captures are released outside the lock.
}

bool UrlEventDispatcher::removeIfInstalled(Installation installation) {
    std::shared_ptr<const Handler> removed;
    {
        std::lock_guard hold(slot().mutex);
        if (installation == 0 || slot().installation != installation) return false;
        removed = std::exchange(slot().handler, nullptr);
        slot().installation = 0;
    }
    return true;
}

bool UrlEventDispatcher::hasHandler() {
    std::lock_guard hold(slot().mutex);
    return slot().handler != nullptr;
}

void UrlEventDispatcher::dispatch(std::string text) {
    DispatchQueue::main()->async([text = std::move(text)] {
        std::shared_ptr<const Handler> handler;
        {
            std::lock_guard hold(slot().mutex);
            handler = slot().handler;
        }
        // Called outside the lock: the handler may install or remove handlers itself.
        if (handler) (*handler)(text);
    });
}

}  // namespace platform
