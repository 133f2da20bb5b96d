#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/RemoteConfigProtocol.h"
#include "Platform/Date.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"

namespace quarnel {

// The remote-configuration service: one JSON object of flags fetched over https from the URL this build
// names. Each member becomes one value whose text is the member's string, or the JSON text of any other
// kind ("true", "12", "{...}"); null members are left out. The last good document is cached in a 0600 file
// and is the active configuration at the next start; a fetch that honours caching goes to the network only
// once the last one is older than the interval it is given.
//
// Without a URL every fetch fails as not configured and there are no values, so every flag reads its default.
// Completions run on the session's delivery queue or a global queue, never inside the call; a fetch in flight
// keeps the client alive. Identity class: make it with std::make_shared.
class RemoteConfigClient : public velk::config::RemoteConfigProtocol,
                           public std::enable_shared_from_this<RemoteConfigClient> {
public:
    static constexpr const char* kErrorDomain = "com.velk.quarnel.RemoteConfig";
    enum ErrorCode : std::int64_t {
        notConfigured = 1,
        // An answer other than 200.
        badStatus = 2,
        // An answer that is not one JSON object.
        invalidDocument = 3,
    };
    // Documents are small; anything larger is refused.
    static constexpr std::size_t kMaximumDocumentSize = 1024 * 1024;

    // Over the build's URL (AppMetadata), "remote-config.json" in the application group's container and the
    // shared HTTP session; made once on first use.
    static const std::shared_ptr<RemoteConfigClient>& shared();

    RemoteConfigClient(std::optional<platform::Url> url, std::optional<std::filesystem::path> cacheFile,
                       std::shared_ptr<platform::HttpSession> session,
                       const platform::Clock& clock = platform::Clock::system());

    velk::config::RemoteConfigSettings configSettings() const override;
    void setConfigSettings(const velk::config::RemoteConfigSettings& settings) override;

    void fetchWithExpirationDuration(double expirationDuration, FetchCompletion completionHandler) override;
    void fetchAndActivate(FetchAndActivateCompletion completionHandler) override;
    void activate(ActivateCompletion completion) override;

    // The active keys for the remote set; the other sets are empty.
    std::vector<std::string> allKeysFromSource(velk::config::RemoteConfigSource source) const override;
    // The active value, or an empty text when the key has none.
    std::shared_ptr<const velk::config::RemoteConfigValue> configValueForKey(const std::string& key) const override;

private:
    using Values = std::map<std::string, std::string>;
    // How a fetch ended: fromNetwork false when the cached document was young enough.
    using FetchResult = std::function<void(bool fromNetwork, const std::optional<platform::Error>& error)>;

    void fetch(double expirationDuration, FetchResult done);
    void received(platform::HttpResult result, const FetchResult& done);
    void loadCache();
    void storeCache(const Values& values, platform::Date fetchTime) const;
    static Values valuesOf(const nlohmann::json& document);

    const std::optional<platform::Url> url_;
    const std::optional<std::filesystem::path> cacheFile_;
    const std::shared_ptr<platform::HttpSession> session_;
    const platform::Clock& clock_;

    mutable std::mutex mutex_;  // guards the fields below
    velk::config::RemoteConfigSettings settings_;
    Values fetched_;
    Values active_;
    std::optional<platform::Date> lastFetchTime_;
};

}  // namespace quarnel
