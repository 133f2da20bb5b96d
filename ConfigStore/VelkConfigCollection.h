#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigCollectionProtocol.h"
#include "ConfigStore/VelkConfigObserverWeakRef.h"
#include "ConfigStore/VelkConfigWithSyncProtocol.h"
#include "ConfigStore/VelkMutableConfigProtocol.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/ReadWriteLock.h"

namespace velk::config {

// The configuration store's entry point. A read asks the sources from the highest priority down and takes
// the first answer; a write goes to one source by name; an update downloads and applies fresh
// configurations and tells the registered observers what changed.
//
// Sources are held strongly, observers weakly; downloads in flight hold the collection weakly. The
// collection's own lock guards only the source list and the name index, and is never held while a source,
// an observer or a caller's callback runs.
class VelkConfigCollection : public VelkConfigObserverWeakRef,
                             public virtual VelkConfigCollectionProtocol,
                             public std::enable_shared_from_this<VelkConfigCollection> {
public:
    // An empty collection.
    static std::shared_ptr<VelkConfigCollection> create();
    // An empty collection whose observer calls go to observerQueue instead of the global default queue
    // (tests pass a serial queue, so one sync on it shows that every call has run).
    static std::shared_ptr<VelkConfigCollection> create(std::shared_ptr<platform::DispatchQueue> observerQueue);
    // A collection holding configs in this order, first highest. Throws configSourceWithSameNameAlreadyExists
    // when two share a name.
    static std::shared_ptr<VelkConfigCollection> createWithConfigsInPriorityOrder(const std::vector<Source>& configs);

    bool pushConfigToTopPriorityWithConfig(const Source& config) override;
    bool pushConfigToLowestPriorityWithConfig(const Source& config) override;

    void updateAllConfigsWithDiscardCache(bool discardCache, OnConfigSync onConfigSync,
                                          OnUpdatesCompletion onCompletion) override;
    void updateConfigs(const std::vector<std::string>& configNames, bool forceUpdate, OnConfigSync onConfigSync,
                       OnUpdatesCompletion onCompletion) override;
    void updateAllConfigsOnConfigSync(OnConfigSync onConfigSync, OnUpdatesCompletion onCompletion) override;
    void updateConfigWithName(const std::string& name, bool discardCache, OnUpdateCompletion onCompletion) override;
    void updateConfigWithName(const std::string& name, const std::string& parentKey, bool discardCache,
                              OnUpdateCompletion onCompletion) override;

    bool isEmpty() const override;
    platform::ValueDictionary getSnapshot() const override;
    void saveSnapshotTo(const std::filesystem::path& file, const OnSnapshotSaved& completion) override;

    platform::Value value(const std::string& key, const platform::Value& defaultVal) const override;
    bool boolValue(const std::string& key, bool defaultVal) const override;
    std::string string(const std::string& key, const std::string& defaultVal) const override;
    std::vector<std::string> stringArray(const std::string& key,
                                         const std::vector<std::string>& defaultVal) const override;
    std::int64_t intValue(const std::string& key, std::int64_t defaultVal) const override;

    bool boolValue(const std::string& key, const std::string& parentKey, bool defaultVal) const override;
    std::string string(const std::string& key, const std::string& parentKey,
                       const std::string& defaultVal) const override;
    std::vector<std::string> stringArray(const std::string& key, const std::string& parentKey,
                                         const std::vector<std::string>& defaultVal) const override;
    std::int64_t intValue(const std::string& key, const std::string& parentKey, std::int64_t defaultVal) const override;

    bool setBool(const std::string& key, const std::string& configName, bool value) override;
    bool setString(const std::string& key, const std::string& configName, const std::string& value) override;
    bool setStringArray(const std::string& key, const std::string& configName,
                        const std::vector<std::string>& value) override;
    bool setInt(const std::string& key, const std::string& configName, std::int64_t value) override;

    bool setBool(const std::string& key, const std::string& parentKey, const std::string& configName,
                 bool value) override;
    bool setString(const std::string& key, const std::string& parentKey, const std::string& configName,
                   const std::string& value) override;
    bool setStringArray(const std::string& key, const std::string& parentKey, const std::string& configName,
                        const std::vector<std::string>& value) override;
    bool setInt(const std::string& key, const std::string& parentKey, const std::string& configName,
                std::int64_t value) override;

    bool deleteKey(const std::string& key, const std::string& configName) override;
    bool clearConfigWithConfigName(const std::string& configName) override;
    void clearAllConfigs() override;

protected:
    explicit VelkConfigCollection(std::shared_ptr<platform::DispatchQueue> observerQueue);

private:
    using SourceList = std::shared_ptr<const std::vector<Source>>;
    using SourceIndex = std::shared_ptr<const std::map<std::string, Source>>;

    SourceList configsSnapshot() const;
    SourceIndex configDictionarySnapshot() const;
    std::shared_ptr<VelkMutableConfigProtocol> writableConfig(const std::string& configName) const;
    std::shared_ptr<VelkMutableConfigWithDeleteProtocol> deletableConfig(const std::string& configName) const;
    bool pushConfig(const Source& config, bool toTop);
    // The first value the sources answer for a key, or for a key under a parent key.
    std::optional<platform::Value> effectiveValue(const std::string& key) const;
    std::optional<platform::Value> effectiveValue(const std::string& key, const std::string& parentKey) const;

    // One update of several sources: one download per source, each leaving the group.
    void updateConfigList(const std::vector<Source>& configs, bool discardCache, OnConfigSync onConfigSync,
                          OnUpdatesCompletion onCompletion);
    void updateOneConfig(const std::string& name, const std::optional<std::string>& parentKey, bool discardCache,
                         OnUpdateCompletion onCompletion);
    static void startDownload(const std::weak_ptr<VelkConfigCollection>& collection,
                              const std::shared_ptr<VelkConfigWithSyncProtocol>& source,
                              const std::optional<std::string>& parentKey, bool discardCache,
                              OnUpdateCompletion finalStep);

    void notifyObservers(const VelkConfigSyncDictionary& updated, const std::optional<std::string>& parentKey) const;
    void notifyPlainKey(const std::string& key) const;
    void notifyPair(const std::string& parentKey, const std::string& key,
                    std::map<std::string, std::map<std::string, platform::Value>>& anyParent) const;

    void dispatchToObserver(platform::DispatchWork work) const;

    const std::shared_ptr<platform::DispatchQueue> observerQueue_;
    mutable logger::ReadWriteLock lock;
    SourceList _configs = std::make_shared<const std::vector<Source>>();
    SourceIndex _configDictionary = std::make_shared<const std::map<std::string, Source>>();
};

}  // namespace velk::config
