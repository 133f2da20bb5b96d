/*
 * Serves a property-list file's values and lets them be replaced while other threads read. The
 * factories load the file through VelkPlistLoader and build the source; afterwards the base
 * class's reads reach the map through currentKeyValue, a task on the source's queue, while reloads
 * and setKeyValue swap it in a barrier task.
 */
#include "ConfigStore/VelkPlistConfig.h"

#include <system_error>
#include <utility>

#include "ConfigStore/VelkPlistLoader.h"

namespace velk::config {

namespace {

std::shared_ptr<platform::DispatchQueue> makeQueue() {
    return platform::DispatchQueue::create(VelkPlistConfig::kQueueLabel,
                                           platform::DispatchQueue::Attributes::concurrent);
}

}  // namespace

VelkPlistConfig::VelkPlistConfig(Token, std::string configName, platform::ValueDictionary keyValue,
                                 std::optional<std::filesystem::path> url)
    : VelkKeyValueCacheBaseConfig(std::move(configName), std::move(keyValue)),
      queue_(makeQueue()),
      url_(std::move(url)) {}

std::shared_ptr<VelkPlistConfig> VelkPlistConfig::createWithConfigName(std::string configName,
                                                                       const std::string& plistName,
                                                                       const std::filesystem::path& bundle) {
    auto loaded = VelkPlistLoader::loadPlist(plistName, bundle);
    if (!loaded) {
        // The constructor is not reached on failure, so no half-loaded source exists.
        throw loaded.error();
    }
    return std::make_shared<VelkPlistConfig>(Token{}, std::move(configName), std::move(loaded).value(), std::nullopt);
}

std::shared_ptr<VelkPlistConfig> VelkPlistConfig::createWithConfigName(std::string configName,
                                                                       const std::filesystem::path& file) {
    platform::ValueDictionary values;
    std::error_code error;
    // The error_code overload keeps a failed check from throwing. The path is stored below even
    // when nothing was loaded, so a later reloadFromFile can pick the file up.
    if (std::filesystem::exists(file, error)) {
        if (auto loaded = VelkPlistLoader::loadPlist(file)) {
            values = std::move(loaded).value();
        }
    }
    return std::make_shared<VelkPlistConfig>(Token{}, std::move(configName), std::move(values), file);
}

void VelkPlistConfig::reloadFromFile() {
    if (!url_) {
        return;
    }
    // Loading inside the barrier makes concurrent reloads run one after another, while reads wait
    // for the parse. storeKeyValue is used because setKeyValue would wait for a second barrier on
    // this same queue.
    queue_->syncBarrier([this] {
        auto loaded = VelkPlistLoader::loadPlist(*url_);
        if (loaded) {
            storeKeyValue(std::make_shared<const platform::ValueDictionary>(std::move(loaded).value()));
        }
    });
}

VelkPlistConfig::KeyValueSnapshot VelkPlistConfig::currentKeyValue() const {
    KeyValueSnapshot snapshot;
    queue_->sync([&] { snapshot = storedKeyValue(); });
    return snapshot;
}

platform::ValueDictionary VelkPlistConfig::keyValue() const {
    return *currentKeyValue();
}

void VelkPlistConfig::setKeyValue(platform::ValueDictionary keyValue) {
    auto replacement = std::make_shared<const platform::ValueDictionary>(std::move(keyValue));
    // The new map is built before the barrier, so readers wait just for the pointer swap.
    // Capturing by reference works because the call returns after the task has run.
    queue_->syncBarrier([&] { storeKeyValue(std::move(replacement)); });
}

}  // namespace velk::config
