/*
 * Presents a remote-configuration service as a named source that can be synced. Reads work on a
 * snapshot map of service values, first taken at construction. A download makes the service fetch
 * and activate, then hands a fresh snapshot to the completion; reads see it once it comes back
 * through updateOnSyncWithSyncResponse, which checks the entries and swaps the map. A read-write
 * lock guards the map pointer and a mutex the name. Top-level Boolean, integer and text reads use
 * the service value's own conversions, while the typed parent reads check the types inside a
 * parent's JSON object.
 */
#include "ConfigStore/VelkRemoteConfig.h"

#include <limits>
#include <utility>

#include "ConfigStore/VelkConfigError.h"
#include "Platform/Json.h"

namespace velk::config {

// The service must not be null, since the snapshot dereferences it. The fetch interval is set on
// the service itself; without one, the service's settings are left alone. Values the service
// already holds can be read before the first download, because the snapshot is taken here.
VelkRemoteConfig::VelkRemoteConfig(std::string configName, std::shared_ptr<RemoteConfigProtocol> config,
                                   std::optional<double> minimumFetchInteval)
    : name_(std::move(configName)), remoteConfig(std::move(config)) {
    if (minimumFetchInteval) {
        RemoteConfigSettings settings;
        settings.minimumFetchInterval = *minimumFetchInteval;
        remoteConfig->setConfigSettings(settings);
    }
    _keyValues = std::make_shared<const KeyValues>(snapshotFrom(*remoteConfig));
}

std::string VelkRemoteConfig::name() const {
    std::lock_guard guard(nameMutex_);
    return name_;
}

void VelkRemoteConfig::setName(std::string name) {
    std::lock_guard guard(nameMutex_);
    name_ = std::move(name);
}

// Takes the keys the service lists for its remote source and asks for their values by key. Keys
// without a value are skipped, so the map gets no null pointers and serviceValue can use null to
// mean that a key is absent.
VelkRemoteConfig::KeyValues VelkRemoteConfig::snapshotFrom(const RemoteConfigProtocol& service) {
    KeyValues snapshot;
    for (const auto& key : service.allKeysFromSource(RemoteConfigSource::remote)) {
        if (auto value = service.configValueForKey(key)) {
            snapshot[key] = std::move(value);
        }
    }
    return snapshot;
}

// Shares the value objects under their base type instead of copying them;
// updateOnSyncWithSyncResponse casts them back.
VelkConfigSyncDictionary VelkRemoteConfig::toSyncDictionary(const KeyValues& keyValues) {
    VelkConfigSyncDictionary dictionary;
    for (const auto& [key, value] : keyValues) {
        dictionary.emplace(key, std::shared_ptr<const VelkConfigSyncObject>(value));
    }
    return dictionary;
}

void VelkRemoteConfig::downloadConfigurationWithDiscardCache(bool discardCache, DownloadCompletion onCompletion) {
    // The service may finish after this source is gone; the completion still needs the service to take
    // the snapshot, so the handlers hold the service, not the source.
    auto service = remoteConfig;
    // The snapshot is taken when this is called, not now, so it shows the service's values after
    // activation.
    auto snapshotOf = [service] { return toSyncDictionary(snapshotFrom(*service)); };

    if (discardCache) {
        // An expiration of zero leaves no age at which cached data still counts as fresh, which is
        // how discardCache is carried out.
        service->fetchWithExpirationDuration(
            0, [service, snapshotOf, onCompletion](RemoteConfigFetchStatus status,
                                                   const std::optional<platform::Error>& fetchError) {
                // Only the failure status stops here, before activation; other statuses go on to
                // activate.
                if (status == RemoteConfigFetchStatus::failure) {
                    onCompletion(std::nullopt, fetchError);
                    return;
                }
                service->activate(
                    [snapshotOf, onCompletion](bool changed, const std::optional<platform::Error>& activateError) {
                        // When activation changes nothing there is no dictionary to hand over. If
                        // it reports no error either, the completion gets neither, which its
                        // contract allows.
                        if (changed) {
                            onCompletion(snapshotOf(), std::nullopt);
                        } else {
                            onCompletion(std::nullopt, activateError);
                        }
                    });
            });
        return;
    }

    service->fetchAndActivate([snapshotOf, onCompletion](RemoteConfigFetchAndActivateStatus status,
                                                         const std::optional<platform::Error>& error) {
        // Unlike the path above, any status but error delivers the full snapshot, whether or not
        // values changed.
        if (status == RemoteConfigFetchAndActivateStatus::error) {
            onCompletion(std::nullopt, error);
            return;
        }
        onCompletion(snapshotOf(), std::nullopt);
    });
}

// The download covers the service as a whole, so the parent key plays no part and the completion
// gets the full dictionary.
void VelkRemoteConfig::downloadConfigurationWithParentKey(const std::string&, bool discardCache,
                                                          DownloadCompletion onCompletion) {
    downloadConfigurationWithDiscardCache(discardCache, std::move(onCompletion));
}

VelkConfigWithSyncProtocol::SyncResult VelkRemoteConfig::updateOnSyncWithSyncResponse(
    const VelkConfigSyncDictionary& syncResponse) {
    // Entries are gathered in a separate map, and the stored one is replaced only after all of
    // them pass. One plain value, one null pointer or one object of another type fails the whole
    // update and leaves the reads as they were. An empty dictionary passes and empties the map.
    KeyValues checked;
    for (const auto& [key, entry] : syncResponse) {
        const auto* object = std::get_if<std::shared_ptr<const VelkConfigSyncObject>>(&entry);
        auto value = object ? std::dynamic_pointer_cast<const RemoteConfigValue>(*object) : nullptr;
        if (!value) {
            return SyncResult::failure(VelkConfigError::configTypeMismatch(
                "The remote config source can be updated only with values of the remote-configuration service"));
        }
        checked.emplace(key, std::move(value));
    }
    auto replacement = std::make_shared<const KeyValues>(std::move(checked));
    {
        // The write lock covers just the pointer swap. The pointer is copied, not moved, because
        // the answer below is built from it after the lock is released.
        logger::WriteLockGuard guard(lock);
        _keyValues = replacement;
    }
    return SyncResult::success(toSyncDictionary(*replacement));
}

VelkConfigWithSyncProtocol::SyncResult VelkRemoteConfig::updateOnPartialSyncWith(const std::string&,
                                                                                 const VelkConfigSyncDictionary&) {
    return SyncResult::success(toSyncDictionary(*currentKeyValues()));
}

// Copies the pointer under the read lock. Callers then work without the lock, and their copy keeps
// the old map alive if an update swaps in another meanwhile.
std::shared_ptr<const VelkRemoteConfig::KeyValues> VelkRemoteConfig::currentKeyValues() const {
    logger::ReadLockGuard guard(lock);
    return _keyValues;
}

std::shared_ptr<const RemoteConfigValue> VelkRemoteConfig::serviceValue(const std::string& key) const {
    auto keyValues = currentKeyValues();
    auto entry = keyValues->find(key);
    return entry == keyValues->end() ? nullptr : entry->second;
}

// Finds one member of the JSON object stored under the parent key. An absent parent, a parent
// without JSON and JSON that is no object all give nothing. The member is returned as a copy, so
// it does not depend on the parent value living on. If the parent holds {"volume": 5}, key
// "volume" gives the JSON number 5.
std::optional<nlohmann::json> VelkRemoteConfig::member(const std::string& key, const std::string& parentKey) const {
    auto parent = serviceValue(parentKey);
    if (!parent || !parent->jsonValue() || !parent->jsonValue()->is_object()) {
        return std::nullopt;
    }
    const auto& object = *parent->jsonValue();
    auto entry = object.find(key);
    if (entry == object.end()) {
        return std::nullopt;
    }
    return *entry;
}

namespace {

// One element of another type rejects the whole list: ["a", "b"] gives two texts and ["a", 1]
// gives nothing. An empty array gives an empty list, which differs from no result.
std::optional<std::vector<std::string>> textList(const nlohmann::json& json) {
    if (!json.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(json.size());
    for (const auto& element : json) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

}  // namespace

std::vector<std::string> VelkRemoteConfig::allKeys() const {
    auto keyValues = currentKeyValues();
    std::vector<std::string> keys;
    keys.reserve(keyValues->size());
    for (const auto& [key, value] : *keyValues) {
        keys.push_back(key);
    }
    return keys;
}

std::optional<platform::Value> VelkRemoteConfig::valueWithKey(const std::string& key) const {
    auto value = serviceValue(key);
    if (!value) {
        return std::nullopt;
    }
    // JSON is tried first, so structured values keep their structure; text comes next, and the
    // number is used when the value has neither.
    if (value->jsonValue()) {
        return platform::json::toValue(*value->jsonValue());
    }
    if (auto text = value->stringValue()) {
        return platform::Value(*text);
    }
    return platform::Value(value->numberValue());
}

std::optional<VelkConfigBoolVal> VelkRemoteConfig::boolValueWithKey(const std::string& key) const {
    auto value = serviceValue(key);
    if (!value) {
        return std::nullopt;
    }
    // The service value converts itself, so a key that exists yields a Boolean whatever its
    // content, and only an absent key gives nothing. intValueWithKey without a parent works the
    // same way.
    return VelkConfigBoolVal(value->boolValue());
}

std::optional<std::string> VelkRemoteConfig::stringWithKey(const std::string& key) const {
    auto value = serviceValue(key);
    if (!value) {
        return std::nullopt;
    }
    return value->stringValue();
}

std::optional<std::vector<std::string>> VelkRemoteConfig::stringArrayWithKey(const std::string& key) const {
    auto value = serviceValue(key);
    if (!value || !value->jsonValue()) {
        return std::nullopt;
    }
    return textList(*value->jsonValue());
}

std::optional<VelkConfigIntVal> VelkRemoteConfig::intValueWithKey(const std::string& key) const {
    auto value = serviceValue(key);
    if (!value) {
        return std::nullopt;
    }
    return VelkConfigIntVal(value->integerValue());
}

std::optional<platform::Value> VelkRemoteConfig::valueWithKey(const std::string&, const std::string&) const {
    return std::nullopt;
}

std::optional<VelkConfigBoolVal> VelkRemoteConfig::boolValueWithKey(const std::string& key,
                                                                    const std::string& parentKey) const {
    auto entry = member(key, parentKey);
    // The JSON type must match: a member holding the text "true" gives nothing here, whereas
    // boolFrom of the in-memory map source accepts that text.
    if (!entry || !entry->is_boolean()) {
        return std::nullopt;
    }
    return VelkConfigBoolVal(entry->get<bool>());
}

std::optional<std::string> VelkRemoteConfig::stringWithKey(const std::string& key, const std::string& parentKey) const {
    auto entry = member(key, parentKey);
    if (!entry || !entry->is_string()) {
        return std::nullopt;
    }
    return entry->get<std::string>();
}

std::optional<std::vector<std::string>> VelkRemoteConfig::stringArrayWithKey(const std::string& key,
                                                                             const std::string& parentKey) const {
    auto entry = member(key, parentKey);
    if (!entry) {
        return std::nullopt;
    }
    return textList(*entry);
}

std::optional<VelkConfigIntVal> VelkRemoteConfig::intValueWithKey(const std::string& key,
                                                                  const std::string& parentKey) const {
    auto entry = member(key, parentKey);
    // This holds for signed and unsigned JSON integers but not for 5.0, which the JSON library
    // stores as floating point.
    if (!entry || !entry->is_number_integer()) {
        return std::nullopt;
    }
    // The JSON library stores parsed non-negative integers as unsigned. One above
    // 9223372036854775807 is turned away, because get would convert it without a range check:
    // 9223372036854775808 would come out negative.
    if (entry->is_number_unsigned() &&
        entry->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return VelkConfigIntVal(entry->get<std::int64_t>());
}

}  // namespace velk::config
