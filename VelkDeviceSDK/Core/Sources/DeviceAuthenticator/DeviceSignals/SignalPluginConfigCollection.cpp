/*
 * Turns manifests, handed over as raw bytes, into a map of plug-in configurations. Decoding fills
 * a map local to the call, and the finished map then replaces the kept one in a single step under
 * the mutex. Readers get a copy, so they see the old set or the new one, not a half-filled mix.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfigCollection.h"

#include <utility>

namespace velk::sdk {
namespace {

// A manifest is five texts in one object; anything deeper than this is no manifest.
constexpr std::size_t kMaximumNesting = 16;

}  // namespace

SignalPluginConfigCollection::SignalPluginConfigCollection(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                           ConfigMap signalPluginConfigMap)
    : logger_(std::move(logger)), signalPluginConfigMap_(std::move(signalPluginConfigMap)) {}

void SignalPluginConfigCollection::updateAll(const std::vector<platform::Bytes>& signalPluginConfigs) {
    ConfigMap configs;
    // An empty list is logged but does not return early: the empty map still goes through and
    // clears what was kept.
    if (signalPluginConfigs.empty()) {
        VELK_LOG_INFO(logger_, "", "no manifest file values passed in");
    }
    for (const auto& manifest : signalPluginConfigs) {
        try {
            const std::string text = platform::stringFromBytes(manifest);
            // The depth is checked on the text before the parser sees it; the throw lands in the
            // catch below like any other decoding failure.
            if (!platform::json::nestingWithin(text, kMaximumNesting)) {
                throw platform::json::DecodingError("manifest nested too deep");
            }
            const auto json = platform::json::parse(text);
            auto config = _SignalPluginConfig::fromManifest(IntegrationsConfig::fromJson(json));
            // The key is a separate copy, so moving the config into the map cannot disturb it.
            auto name = config.name;
            configs.insert_or_assign(std::move(name), std::move(config));
        } catch (const platform::json::DecodingError&) {
            // The manifest is the administrator's; its text stays out of the log.
            VELK_LOG_ERROR(logger_, "manifestFileReadError", "unable to decode config JSON");
        }
    }
    setSignalPluginConfigMap(std::move(configs));
}

SignalPluginConfigCollection::ConfigMap SignalPluginConfigCollection::signalPluginConfigMap() const {
    std::lock_guard lock(mutex_);
    return signalPluginConfigMap_;
}

void SignalPluginConfigCollection::setSignalPluginConfigMap(ConfigMap map) {
    std::lock_guard lock(mutex_);
    signalPluginConfigMap_ = std::move(map);
}

}  // namespace velk::sdk
