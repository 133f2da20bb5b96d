/*
 * Answers a request for one integration's signal by looking its plug-in up in the current factory,
 * and swaps in a new factory when the plug-ins are set up. The mutex guards only the factory
 * pointer, not the collecting.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginMessages.h"

namespace velk::sdk {

SignalsManager::SignalsManager(std::shared_ptr<SignalPluginFactory> signalPluginFactory,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                               std::shared_ptr<const platform::Clock> clock)
    : logger_(std::move(logger)), clock_(std::move(clock)), signalPluginFactory_(std::move(signalPluginFactory)) {}

_IntegrationData SignalsManager::collectSignals(const std::string& with) const {
    // Takes its own shared pointer under the lock and collects outside it, so a set-up on another
    // thread can replace the factory while this call finishes on the old one.
    const auto factory = signalPluginFactory();
    if (!factory) {
        const std::string message = signalplugins::notYetInitialized();
        VELK_LOG_ERROR(logger_, "", message);
        return _IntegrationData::error(_PluginSignalError(with, message));
    }
    if (const auto plugin = factory->pluginNamed(with)) return plugin->collectSignal();
    return _IntegrationData::error(_PluginSignalError(with, signalplugins::configurationNotFound()));
}

void SignalsManager::setUpSignalPlugins(const std::vector<SignalPluginFactory::Plugin>& customPlugins,
                                        const std::vector<platform::Bytes>& signalPluginConfigs) {
    // The new factory is filled while only this call knows it and published by the last line, so a
    // concurrent collectSignals does not meet a partly filled one. updateAll must run before
    // updatePlugins, which works from the decoded map.
    auto factory = std::make_shared<SignalPluginFactory>(clock_);
    auto collection = std::make_shared<SignalPluginConfigCollection>(logger_);
    collection->updateAll(signalPluginConfigs);
    factory->setSignalPluginConfigCollection(collection);
    factory->updatePlugins(collection->signalPluginConfigMap(), customPlugins);
    setSignalPluginFactory(std::move(factory));
}

std::shared_ptr<SignalPluginFactory> SignalsManager::signalPluginFactory() const {
    std::lock_guard lock(mutex_);
    return signalPluginFactory_;
}

void SignalsManager::setSignalPluginFactory(std::shared_ptr<SignalPluginFactory> factory) {
    std::lock_guard lock(mutex_);
    signalPluginFactory_ = std::move(factory);
}

}  // namespace velk::sdk
