#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/RemoteConfigValue.h"
#include "Platform/Error.h"

namespace velk::config {

struct RemoteConfigSettings {
    // Seconds a fetch that honours caching waits after the last one before it asks the service again.
    double minimumFetchInterval = 43200;
};

enum class RemoteConfigFetchStatus { noFetchYet, success, failure, throttled };
enum class RemoteConfigFetchAndActivateStatus { successFetchedFromRemote, successUsingPreFetchedData, error };
// Which of the service's value sets to list.
enum class RemoteConfigSource { remote, defaultValue, staticValue };

// The remote-configuration service client as the remote source drives it. The client calls its
// completions on threads of its own choosing, each exactly once.
class RemoteConfigProtocol {
public:
    using FetchCompletion =
        std::function<void(RemoteConfigFetchStatus status, const std::optional<platform::Error>& error)>;
    using FetchAndActivateCompletion =
        std::function<void(RemoteConfigFetchAndActivateStatus status, const std::optional<platform::Error>& error)>;
    using ActivateCompletion = std::function<void(bool changed, const std::optional<platform::Error>& error)>;

    virtual ~RemoteConfigProtocol() = default;

    virtual RemoteConfigSettings configSettings() const = 0;
    virtual void setConfigSettings(const RemoteConfigSettings& settings) = 0;

    // Fetches unless data younger than expirationDuration seconds is cached.
    virtual void fetchWithExpirationDuration(double expirationDuration, FetchCompletion completionHandler) = 0;
    // Fetches (honouring the settings' minimum interval) and activates what was fetched.
    virtual void fetchAndActivate(FetchAndActivateCompletion completionHandler) = 0;
    // Makes the last fetched values the active ones.
    virtual void activate(ActivateCompletion completion) = 0;

    // The keys that have active values in the given set.
    virtual std::vector<std::string> allKeysFromSource(RemoteConfigSource source) const = 0;
    // The active value of a key (never null).
    virtual std::shared_ptr<const RemoteConfigValue> configValueForKey(const std::string& key) const = 0;
};

}  // namespace velk::config
