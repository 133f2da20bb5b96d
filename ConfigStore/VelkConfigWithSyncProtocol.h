#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ConfigStore/VelkConfigProtocol.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Value.h"

namespace velk::config {

// An object in a sync dictionary that only the source which downloaded it understands (a remote service
// value). The collection passes such objects back to their source untouched.
class VelkConfigSyncObject {
public:
    virtual ~VelkConfigSyncObject() = default;
};

// One entry of a downloaded or applied configuration: a plain value or an opaque source object. A plain
// value that is a dictionary stands for a parent key with the keys under it.
using VelkConfigSyncValue = std::variant<platform::Value, std::shared_ptr<const VelkConfigSyncObject>>;
using VelkConfigSyncDictionary = std::map<std::string, VelkConfigSyncValue>;

// A source that can download a fresh configuration and apply it.
class VelkConfigWithSyncProtocol : public virtual VelkConfigProtocol {
public:
    // Called once, later or before the download call returns, on any thread: with the downloaded dictionary,
    // with an error, or with neither.
    using DownloadCompletion =
        std::function<void(std::optional<VelkConfigSyncDictionary> result, std::optional<platform::Error> error)>;
    using SyncResult = platform::Result<VelkConfigSyncDictionary, platform::Error>;

    // Fetches the whole configuration; discardCache asks the source to fetch afresh instead of relying on data
    // it has cached.
    virtual void downloadConfigurationWithDiscardCache(bool discardCache, DownloadCompletion onCompletion) = 0;
    // Applies a downloaded dictionary; answers the entries to report as updated (entries under a parent key as
    // a nested dictionary under the parent key) or the source's error.
    virtual SyncResult updateOnSyncWithSyncResponse(const VelkConfigSyncDictionary& syncResponse) = 0;
    // As the first download, for the entries under one parent key.
    virtual void downloadConfigurationWithParentKey(const std::string& parentKey, bool discardCache,
                                                    DownloadCompletion onCompletion) = 0;
    // Applies a dictionary downloaded for one parent key; the keys of the answer are keys under that parent.
    virtual SyncResult updateOnPartialSyncWith(const std::string& parentKey,
                                               const VelkConfigSyncDictionary& syncResponse) = 0;
};

}  // namespace velk::config
