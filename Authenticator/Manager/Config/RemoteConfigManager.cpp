/*
 * Combines two configuration sources, the local user defaults and the remote service, in one
 * collection and triggers their updates. setup puts the sources in and has to run before the
 * update methods have anything to work on. Updates report their outcome to the log alone; callers
 * get no result.
 */
#include "Authenticator/Manager/Config/RemoteConfigManager.h"

#include <utility>

#include "Authenticator/Manager/Config/RemoteConfigClient.h"
#include "Authenticator/Utils/Logger.h"
#include "ConfigStore/VelkConfigError.h"
#include "ConfigStore/VelkRemoteConfig.h"
#include "ConfigStore/VelkUserDefaultsConfig.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

constexpr const char* kRemoteConfigLogEvent = "Remote Config";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

const std::shared_ptr<RemoteConfigManager>& RemoteConfigManager::shared() {
    // The client and the defaults are the process-wide ones, so values fetched through this
    // manager are the ones other users of the shared client see.
    static const auto& manager = platform::neverDestroyed(std::make_shared<RemoteConfigManager>(
        RemoteConfigClient::shared(), platform::UserDefaults::standard(), Logger::shared()));
    return manager;
}

RemoteConfigManager::RemoteConfigManager(std::shared_ptr<velk::config::RemoteConfigProtocol> remoteConfig,
                                         std::shared_ptr<platform::UserDefaults> userDefaults,
                                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : configCollection_(velk::config::VelkConfigCollection::create()),
      remoteConfig_(std::move(remoteConfig)),
      userDefaults_(std::move(userDefaults)),
      log_(std::move(log)) {}

void RemoteConfigManager::setup() {
    // Holds the check and both additions together: without it, two threads could each find the
    // collection empty and add the sources twice.
    std::lock_guard guard(setupMutex_);
    // Makes repeated calls harmless, since a collection that already has a source is left alone.
    if (!configCollection_->isEmpty()) {
        return;
    }
    auto remote = std::make_shared<velk::config::VelkRemoteConfig>(kRemoteConfigName, remoteConfig_, std::nullopt);
    auto userDefaults = std::make_shared<velk::config::VelkUserDefaultsConfig>(kUserDefaultsConfigName, userDefaults_,
                                                                               kUserDefaultsDomain);
    try {
        // User defaults go to the top and the remote service to the bottom, which ranks a local
        // value ahead of a fetched one. If this call throws, the remote source is not added
        // either.
        configCollection_->pushConfigToTopPriorityWithConfig(userDefaults);
        VELK_LOG_INFO(log_, kRemoteConfigLogEvent, "UserDefaults config added successfully");
        configCollection_->pushConfigToLowestPriorityWithConfig(remote);
        VELK_LOG_INFO(log_, kRemoteConfigLogEvent, std::string(kServiceName) + " config added successfully");
    } catch (const velk::config::VelkConfigError& error) {
        // The error ends here, so a failed setup shows in the log and not to the caller.
        VELK_LOG_ERROR(log_, kRemoteConfigLogEvent, "Set up remote config failure, error: " + error.description());
    }
}

void RemoteConfigManager::syncRemoteConfig(bool discardCache) {
    VELK_LOG_INFO(log_, "Start " + std::string(kServiceName) + " update",
                  "Discard cache: " + std::string(boolText(discardCache)));
    // Addresses the remote source by the name setup gave it, leaving the user defaults out of the
    // update. The callback captures the logger and not this, so it does not depend on the manager
    // still existing.
    configCollection_->updateConfigWithName(
        kRemoteConfigName, discardCache, [log = log_](const std::optional<platform::Error>& error) {
            if (error) {
                VELK_LOG_ERROR(log, "Config update failure",
                               "Name: " + std::string(kRemoteConfigName) + ", Error message: " + error->description());
            } else {
                VELK_LOG_INFO(log, "Config updated", "Name: " + std::string(kRemoteConfigName));
            }
        });
}

void RemoteConfigManager::performUpdateAllConfigs(bool discardCache) {
    VELK_LOG_INFO(log_, kRemoteConfigLogEvent,
                  "Start updating all configs, discard cache: " + std::string(boolText(discardCache)));
    // Takes two callbacks: the first logs the outcome for the source it is given, by name, and the
    // second logs the end of the whole run. Both hold their own reference to the logger.
    configCollection_->updateAllConfigsWithDiscardCache(
        discardCache,
        [log = log_](const velk::config::VelkConfigCollectionProtocol::Source& source,
                     const std::optional<platform::Error>& error) {
            if (error) {
                VELK_LOG_ERROR(
                    log, kRemoteConfigLogEvent,
                    "Config update failure, Name: " + source->name() + ", Error message: " + error->description());
            } else {
                VELK_LOG_INFO(log, kRemoteConfigLogEvent, "Config updated, Name: " + source->name());
            }
        },
        [log = log_] { VELK_LOG_INFO(log, kRemoteConfigLogEvent, "All configs update finished"); });
}

}  // namespace quarnel
