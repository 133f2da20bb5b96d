/*
 * Keeps one shared plug-in per integration name and picks the class to make from the
 * configuration's type. A rebuild empties the map, fills it through plugin() and then lays the
 * custom plug-ins over it. The mutex guards both the map and the collection pointer, and is taken
 * step by step, not for the whole rebuild.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginFactory.h"

#include <utility>

#include "Platform/TextCase.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DefaultSignalPlugin.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/FileTypeSignalPlugin.h"

namespace velk::sdk {

SignalPluginFactory::SignalPluginFactory(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

SignalPluginFactory::Plugin SignalPluginFactory::plugin(const _SignalPluginConfig& config) {
    const std::string kind = platform::upperCased(config.type);
    std::lock_guard lock(mutex_);
    // For a new name operator[] adds a null entry. The reference points into the map, so the
    // assignments below store the plug-in; "file" and "File" both take the "FILE" branch.
    Plugin& kept = signalPluginMap_[config.name];
    if (kind == "FILE") {
        if (!kept) kept = std::make_shared<FileTypeSignalPlugin>(config, clock_);
    } else if (kind.empty()) {
        if (!kept) kept = std::make_shared<DefaultSignalPlugin>(config);
    } else {
        kept = std::make_shared<DefaultSignalPlugin>(config);
    }
    return kept;
}

void SignalPluginFactory::updatePlugins(const SignalPluginConfigCollection::ConfigMap& signalPluginConfigMap,
                                        const std::vector<Plugin>& customPlugins) {
    if (auto collection = signalPluginConfigCollection()) collection->setSignalPluginConfigMap(signalPluginConfigMap);
    {
        // The lock must end with this block: plugin() locks the same non-recursive mutex and would
        // deadlock in the loop below.
        std::lock_guard lock(mutex_);
        signalPluginMap_.clear();
    }
    for (const auto& [name, config] : signalPluginConfigMap) (void)plugin(config);
    std::lock_guard lock(mutex_);
    for (const auto& custom : customPlugins) {
        // Of two custom plug-ins with one name the later stays; null entries are skipped.
        if (custom) signalPluginMap_[custom->config().name] = custom;
    }
}

SignalPluginFactory::Plugin SignalPluginFactory::pluginNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto kept = signalPluginMap_.find(name);
    return kept == signalPluginMap_.end() ? nullptr : kept->second;
}

SignalPluginFactory::PluginMap SignalPluginFactory::signalPluginMap() const {
    std::lock_guard lock(mutex_);
    return signalPluginMap_;
}

std::shared_ptr<SignalPluginConfigCollection> SignalPluginFactory::signalPluginConfigCollection() const {
    std::lock_guard lock(mutex_);
    return signalPluginConfigCollection_;
}

void SignalPluginFactory::setSignalPluginConfigCollection(std::shared_ptr<SignalPluginConfigCollection> collection) {
    std::lock_guard lock(mutex_);
    signalPluginConfigCollection_ = std::move(collection);
}

}  // namespace velk::sdk
