#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigObserverWeakRefProtocol.h"
#include "ConfigStore/VelkConfigProtocol.h"
#include "Platform/Error.h"
#include "Platform/Value.h"

namespace velk::config {

// The layered configuration store: named sources in priority order, typed reads across them, writes to
// one source by name, downloads and observer notifications. Every operation may be called from any thread.
//
// The operations that name a source throw VelkConfigError when it is missing or cannot do what is asked;
// callbacks and completions receive errors as platform::Error (domain, code and text of VelkConfigError,
// or a source's own error unchanged) and never throw.
class VelkConfigCollectionProtocol : public virtual VelkConfigObserverWeakRefProtocol {
public:
    using Source = std::shared_ptr<VelkConfigProtocol>;
    // Per-source outcome of an update of several sources.
    using OnConfigSync = std::function<void(const Source& source, const std::optional<platform::Error>& error)>;
    // End of an update of several sources; runs on the global user-initiated queue.
    using OnUpdatesCompletion = std::function<void()>;
    // End of an update of one source.
    using OnUpdateCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    using OnSnapshotSaved = std::function<void(bool written)>;

    ~VelkConfigCollectionProtocol() override = default;

    // Adds a source in front of (behind) all others; throws configSourceWithSameNameAlreadyExists and
    // leaves the collection unchanged when its name is taken.
    virtual bool pushConfigToTopPriorityWithConfig(const Source& config) = 0;
    virtual bool pushConfigToLowestPriorityWithConfig(const Source& config) = 0;

    virtual void updateAllConfigsWithDiscardCache(bool discardCache, OnConfigSync onConfigSync,
                                                  OnUpdatesCompletion onCompletion) = 0;
    virtual void updateConfigs(const std::vector<std::string>& configNames, bool forceUpdate, OnConfigSync onConfigSync,
                               OnUpdatesCompletion onCompletion) = 0;
    virtual void updateAllConfigsOnConfigSync(OnConfigSync onConfigSync, OnUpdatesCompletion onCompletion) = 0;
    virtual void updateConfigWithName(const std::string& name, bool discardCache, OnUpdateCompletion onCompletion) = 0;
    virtual void updateConfigWithName(const std::string& name, const std::string& parentKey, bool discardCache,
                                      OnUpdateCompletion onCompletion) = 0;

    virtual bool isEmpty() const = 0;
    // The effective configuration: every key any source lists, with the highest-priority value.
    virtual platform::ValueDictionary getSnapshot() const = 0;
    // Writes the snapshot to exactly this file as an XML property list, replacing it atomically; the
    // completion (when given) runs before returning, with false when nothing was written.
    virtual void saveSnapshotTo(const std::filesystem::path& file, const OnSnapshotSaved& completion) = 0;

    virtual platform::Value value(const std::string& key, const platform::Value& defaultVal) const = 0;
    virtual bool boolValue(const std::string& key, bool defaultVal) const = 0;
    virtual std::string string(const std::string& key, const std::string& defaultVal) const = 0;
    virtual std::vector<std::string> stringArray(const std::string& key,
                                                 const std::vector<std::string>& defaultVal) const = 0;
    virtual std::int64_t intValue(const std::string& key, std::int64_t defaultVal) const = 0;

    virtual bool boolValue(const std::string& key, const std::string& parentKey, bool defaultVal) const = 0;
    virtual std::string string(const std::string& key, const std::string& parentKey,
                               const std::string& defaultVal) const = 0;
    virtual std::vector<std::string> stringArray(const std::string& key, const std::string& parentKey,
                                                 const std::vector<std::string>& defaultVal) const = 0;
    virtual std::int64_t intValue(const std::string& key, const std::string& parentKey,
                                  std::int64_t defaultVal) const = 0;

    // Typed writes to the named source: the source's own answer (true when it stored the value). Throw
    // configSourceDoesNotExist or configSourceImmutable (a source without typed writes).
    virtual bool setBool(const std::string& key, const std::string& configName, bool value) = 0;
    virtual bool setString(const std::string& key, const std::string& configName, const std::string& value) = 0;
    virtual bool setStringArray(const std::string& key, const std::string& configName,
                                const std::vector<std::string>& value) = 0;
    virtual bool setInt(const std::string& key, const std::string& configName, std::int64_t value) = 0;

    virtual bool setBool(const std::string& key, const std::string& parentKey, const std::string& configName,
                         bool value) = 0;
    virtual bool setString(const std::string& key, const std::string& parentKey, const std::string& configName,
                           const std::string& value) = 0;
    virtual bool setStringArray(const std::string& key, const std::string& parentKey, const std::string& configName,
                                const std::vector<std::string>& value) = 0;
    virtual bool setInt(const std::string& key, const std::string& parentKey, const std::string& configName,
                        std::int64_t value) = 0;

    // Deletes a key from the named source and tells the plain-key observers of every key the source reports;
    // answers the source's success flag. Throws configSourceDoesNotExist or configSourceImmutable (a source
    // without deletion).
    virtual bool deleteKey(const std::string& key, const std::string& configName) = 0;
    // Throws configSourceDoesNotExist or configSourceImmutable (a source without typed writes).
    virtual bool clearConfigWithConfigName(const std::string& configName) = 0;
    // Clears every writable source and then removes every source.
    virtual void clearAllConfigs() = 0;
};

}  // namespace velk::config
