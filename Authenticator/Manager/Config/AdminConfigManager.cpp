/*
 * Gives access to one shared set of user defaults, can remove the application's own domain from
 * it, and offers a separate background write. The clean-up runs in the caller's thread and logs
 * its failure, while storeDefaultInBackground returns at once and reports a failure through its
 * callback.
 */
#include "Authenticator/Manager/Config/AdminConfigManager.h"

#include <utility>

#include "Authenticator/Utils/Logger.h"
#include "Platform/Dispatch.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

const std::shared_ptr<AdminConfigManager>& AdminConfigManager::shared() {
    static const auto& manager = platform::neverDestroyed([] {
        auto bundleId = platform::UserDefaults::standardDomainName();
        // An empty domain name is turned into nullopt here, because cleanupUserDefaults falls back
        // with value_or, which would accept an empty text as a name.
        return std::make_shared<AdminConfigManager>(
            bundleId.empty() ? std::nullopt : std::optional<std::string>(std::move(bundleId)),
            platform::UserDefaults::standard(), Logger::shared());
    }());
    return manager;
}

AdminConfigManager::AdminConfigManager(std::optional<std::string> bundleId,
                                       std::shared_ptr<platform::UserDefaults> userDefaults,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : bundleId_(std::move(bundleId)), userDefaults_(std::move(userDefaults)), log_(std::move(log)) {}

void AdminConfigManager::cleanupUserDefaults() {
    VELK_LOG_INFO(log_, "App Config", "Cleaning up user defaults");
    // With no bundleId this removes "com.velk.mobile". A failure is logged and not passed on, so
    // callers cannot tell from the call whether the domain is gone.
    const auto removed = userDefaults_->removePersistentDomainForName(bundleId_.value_or(kFallbackDomain));
    if (!removed) {
        VELK_LOG_ERROR(log_, "App Config", "Could not clean up user defaults: " + removed.error().description());
    }
    // Only drops what is cached; a domain that could not be re-read was reported by the removal above.
    (void)userDefaults_->synchronize();
}

void storeDefaultInBackground(std::shared_ptr<platform::UserDefaults> defaults, platform::Value value, std::string key,
                              std::function<void(const platform::Error&)> failed) {
    // One queue serves all calls, so two writes to the same key land in the order they were queued
    // and the later value stays.
    static const auto& queue =
        platform::neverDestroyed(platform::DispatchQueue::create("com.velk.quarnel.defaults-writes"));
    // The block owns everything it needs, since the caller's arguments are gone by the time it
    // runs.
    queue->async([defaults = std::move(defaults), value = std::move(value), key = std::move(key),
                  failed = std::move(failed)] {
        if (auto stored = defaults->setObject(value, key); !stored && failed) failed(stored.error());
    });
}

}  // namespace quarnel
