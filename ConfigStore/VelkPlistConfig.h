#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ConfigStore/VelkKeyValueCacheBaseConfig.h"
#include "Platform/Dispatch.h"

namespace velk::config {

// A read-only source whose values are a property-list file's top-level dictionary: either a bundle
// resource loaded once, or a file on disk that may be missing at first and can be read again.
//
// Every read takes the map as a task on the source's own concurrent queue and a reload replaces it as a
// barrier task, so a read sees the whole old map or the whole new one. Safe to use from any thread.
class VelkPlistConfig : public VelkKeyValueCacheBaseConfig {
    struct Token {};

public:
    static constexpr const char* kQueueLabel = "velkconfig.plist.queue";

    // From the resource "<plistName>.plist" of a bundle (the folder holding its resources). Throws
    // VelkConfigError (configSourceInitilizationFailed) when the resource is missing or is no property list.
    static std::shared_ptr<VelkPlistConfig> createWithConfigName(std::string configName, const std::string& plistName,
                                                                 const std::filesystem::path& bundle);
    // From a file that may not exist yet; never fails: a missing or unreadable file gives an empty source.
    static std::shared_ptr<VelkPlistConfig> createWithConfigName(std::string configName,
                                                                 const std::filesystem::path& file);

    VelkPlistConfig(Token, std::string configName, platform::ValueDictionary keyValue,
                    std::optional<std::filesystem::path> url);

    // Reads the file again; on success its dictionary replaces the values, on failure the old ones stay.
    // Does nothing for a source made from a bundle resource.
    void reloadFromFile();

    platform::ValueDictionary keyValue() const override;
    void setKeyValue(platform::ValueDictionary keyValue) override;

    const std::optional<std::filesystem::path>& url() const { return url_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

protected:
    KeyValueSnapshot currentKeyValue() const override;

private:
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::optional<std::filesystem::path> url_;
};

}  // namespace velk::config
