#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/RemoteConfigProtocol.h"
#include "ConfigStore/VelkConfigWithSyncProtocol.h"
#include "VelkLogger/ReadWriteLock.h"

namespace velk::config {

// The source whose values come from the remote-configuration service. It keeps a snapshot of the service's
// active remote values; a download fetches and activates through the service and hands back a fresh
// snapshot, which the collection then applies with updateOnSyncWithSyncResponse. It has no setters.
class VelkRemoteConfig : public virtual VelkConfigWithSyncProtocol {
public:
    // minimumFetchInteval (seconds), when given, replaces the service's settings; the first snapshot is
    // taken here.
    VelkRemoteConfig(std::string configName, std::shared_ptr<RemoteConfigProtocol> config,
                     std::optional<double> minimumFetchInteval);

    std::string name() const override;
    void setName(std::string name);

    // discardCache true: fetch with expiration 0, then activate; a result only when activation changed
    // something. discardCache false: fetch and activate; a full snapshot on every success.
    void downloadConfigurationWithDiscardCache(bool discardCache, DownloadCompletion onCompletion) override;
    // The parent key is ignored: the service always delivers the whole configuration.
    void downloadConfigurationWithParentKey(const std::string& parentKey, bool discardCache,
                                            DownloadCompletion onCompletion) override;
    // Accepts only the service's own values (configTypeMismatch otherwise, keeping the old snapshot).
    SyncResult updateOnSyncWithSyncResponse(const VelkConfigSyncDictionary& syncResponse) override;
    // Answers the current values; the arguments are not looked at and nothing is stored.
    SyncResult updateOnPartialSyncWith(const std::string& parentKey,
                                       const VelkConfigSyncDictionary& syncResponse) override;

    std::vector<std::string> allKeys() const override;

    // The JSON view when there is one, else the text view (which always exists here).
    std::optional<platform::Value> valueWithKey(const std::string& key) const override;
    std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key) const override;
    std::optional<std::string> stringWithKey(const std::string& key) const override;
    std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key) const override;
    std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key) const override;

    // Always none.
    std::optional<platform::Value> valueWithKey(const std::string& key, const std::string& parentKey) const override;
    // Read inside the JSON object of the parent key's value.
    std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key,
                                                      const std::string& parentKey) const override;
    std::optional<std::string> stringWithKey(const std::string& key, const std::string& parentKey) const override;
    std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key,
                                                               const std::string& parentKey) const override;
    std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key,
                                                    const std::string& parentKey) const override;

private:
    using KeyValues = std::map<std::string, std::shared_ptr<const RemoteConfigValue>>;

    // The service's active remote values, key by key.
    static KeyValues snapshotFrom(const RemoteConfigProtocol& service);
    static VelkConfigSyncDictionary toSyncDictionary(const KeyValues& keyValues);
    std::shared_ptr<const KeyValues> currentKeyValues() const;
    std::shared_ptr<const RemoteConfigValue> serviceValue(const std::string& key) const;
    // The parent's JSON object member, when the parent's value is a JSON object holding the key.
    std::optional<nlohmann::json> member(const std::string& key, const std::string& parentKey) const;

    mutable std::mutex nameMutex_;
    std::string name_;
    std::shared_ptr<RemoteConfigProtocol> remoteConfig;
    mutable logger::ReadWriteLock lock;
    std::shared_ptr<const KeyValues> _keyValues;
};

}  // namespace velk::config
