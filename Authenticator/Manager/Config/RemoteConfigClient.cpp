/*
 * Fetches a JSON object of flags and keeps it as two maps of texts: fetched_, the last good
 * document, and active_, which the readers see. A fetch replaces the first, and activation copies
 * it over the second, so values do not change under a reader until someone activates. The
 * constructor fills both from the cache file, and received rewrites that file after a good answer.
 * One mutex guards the maps, the settings and the fetch time, and is released before completions
 * run.
 */
#include "Authenticator/Manager/Config/RemoteConfigClient.h"

#include <utility>

#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

namespace json = platform::json;
using velk::config::RemoteConfigFetchAndActivateStatus;
using velk::config::RemoteConfigFetchStatus;

platform::Error clientError(RemoteConfigClient::ErrorCode code, std::string description) {
    return platform::Error(RemoteConfigClient::kErrorDomain, code, std::move(description));
}

// Completions never run inside the caller's call.
void later(std::function<void()> work) {
    platform::DispatchQueue::global(platform::QualityOfService::utility)->async(std::move(work));
}

}  // namespace

const std::shared_ptr<RemoteConfigClient>& RemoteConfigClient::shared() {
    static const auto& client = platform::neverDestroyed([] {
        std::optional<std::filesystem::path> cacheFile;
        // Without a group container cacheFile stays empty, which turns loadCache and storeCache
        // into no-ops; values then last as long as the process.
        if (auto container = platform::AppGroup::containerUrl(platform::AppMetadata::applicationGroup())) {
            cacheFile = *container / "remote-config.json";
        }
        return std::make_shared<RemoteConfigClient>(platform::Url::parse(platform::AppMetadata::remoteConfigUrl()),
                                                    cacheFile, platform::HttpSession::shared());
    }());
    return client;
}

RemoteConfigClient::RemoteConfigClient(std::optional<platform::Url> url, std::optional<std::filesystem::path> cacheFile,
                                       std::shared_ptr<platform::HttpSession> session, const platform::Clock& clock)
    : url_(std::move(url)), cacheFile_(std::move(cacheFile)), session_(std::move(session)), clock_(clock) {
    // Needs no network, so the last good values can be read as soon as the client exists.
    loadCache();
}

velk::config::RemoteConfigSettings RemoteConfigClient::configSettings() const {
    std::lock_guard guard(mutex_);
    return settings_;
}

void RemoteConfigClient::setConfigSettings(const velk::config::RemoteConfigSettings& settings) {
    std::lock_guard guard(mutex_);
    settings_ = settings;
}

void RemoteConfigClient::fetchWithExpirationDuration(double expirationDuration, FetchCompletion completionHandler) {
    // A cached document that is still young enough counts as success too; the flag telling the two
    // apart is dropped here.
    fetch(expirationDuration, [completionHandler](bool, const std::optional<platform::Error>& error) {
        completionHandler(error ? RemoteConfigFetchStatus::failure : RemoteConfigFetchStatus::success, error);
    });
}

void RemoteConfigClient::fetchAndActivate(FetchAndActivateCompletion completionHandler) {
    // configSettings locks and unlocks the mutex before fetch locks it again. The captured self
    // keeps the client alive until its maps have been updated.
    fetch(configSettings().minimumFetchInterval, [self = shared_from_this(), completionHandler](
                                                     bool fromNetwork, const std::optional<platform::Error>& error) {
        if (error) {
            completionHandler(RemoteConfigFetchAndActivateStatus::error, error);
            return;
        }
        {
            // The inner scope ends the lock before the completion is called. The mutex is not
            // recursive, so a completion that reads a value through configValueForKey would
            // otherwise deadlock.
            std::lock_guard guard(self->mutex_);
            self->active_ = self->fetched_;
        }
        completionHandler(fromNetwork ? RemoteConfigFetchAndActivateStatus::successFetchedFromRemote
                                      : RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData,
                          std::nullopt);
    });
}

void RemoteConfigClient::activate(ActivateCompletion completion) {
    bool changed = false;
    {
        std::lock_guard guard(mutex_);
        // Compared before the assignment, which makes the two equal: activating twice with no
        // fetch between reports false the second time.
        changed = active_ != fetched_;
        active_ = fetched_;
    }
    later([completion, changed] { completion(changed, std::nullopt); });
}

std::vector<std::string> RemoteConfigClient::allKeysFromSource(velk::config::RemoteConfigSource source) const {
    std::vector<std::string> keys;
    if (source != velk::config::RemoteConfigSource::remote) {
        return keys;
    }
    std::lock_guard guard(mutex_);
    // Keys come out in sorted order, because the map is sorted.
    for (const auto& [key, value] : active_) {
        keys.push_back(key);
    }
    return keys;
}

std::shared_ptr<const velk::config::RemoteConfigValue> RemoteConfigClient::configValueForKey(
    const std::string& key) const {
    std::lock_guard guard(mutex_);
    // Looked up without operator[], which would insert the missing key.
    const auto entry = active_.find(key);
    return std::make_shared<const velk::config::RemoteConfigValue>(entry == active_.end() ? std::string()
                                                                                          : entry->second);
}

// Ends in one of three ways: an error without a URL, an early success while the last fetch is
// young, or a request whose answer goes to received. It never activates anything itself.
void RemoteConfigClient::fetch(double expirationDuration, FetchResult done) {
    if (!url_) {
        later([done] { done(false, clientError(notConfigured, "No remote configuration is configured")); });
        return;
    }
    {
        std::lock_guard guard(mutex_);
        // With a last fetch 1000 seconds ago, a duration of 3600 is answered from what is held,
        // and one of 600 goes to the network. Before a first good fetch or a loaded cache there is
        // no time to compare, so the request is sent.
        if (lastFetchTime_ && clock_.now().timeIntervalSince(*lastFetchTime_) < expirationDuration) {
            later([done] { done(false, std::nullopt); });
            return;
        }
    }
    platform::HttpRequest request(*url_);
    request.headers.set("Accept", "application/json");
    request.maximumBodySize = kMaximumDocumentSize;
    session_
        ->dataTask(std::move(request), [self = shared_from_this(),
                                        done](platform::HttpResult result) { self->received(std::move(result), done); })
        ->resume();
}

// Each failure returns before any member is touched, so a bad answer leaves the values, the cache
// file and the fetch time as they were, and the next fetch is not held back by it.
void RemoteConfigClient::received(platform::HttpResult result, const FetchResult& done) {
    if (!result) {
        done(true, result.error());
        return;
    }
    const auto& response = result.value();
    // Other success codes count as failures too: a 204 brings no document to read.
    if (response.statusCode != 200) {
        done(true, clientError(badStatus, "The remote configuration answered " + std::to_string(response.statusCode)));
        return;
    }
    const auto document = json::tryParse(platform::stringFromBytes(response.body));
    if (!document || !document->is_object()) {
        done(true, clientError(invalidDocument, "The remote configuration is not a JSON object"));
        return;
    }
    auto values = valuesOf(*document);
    // Taken once, after the answer has arrived, so the file and the member agree on the document's
    // age.
    const auto fetchTime = clock_.now();
    // Written before values is moved from below, and outside the lock, so readers do not wait for
    // the disk.
    storeCache(values, fetchTime);
    {
        std::lock_guard guard(mutex_);
        fetched_ = std::move(values);
        lastFetchTime_ = fetchTime;
    }
    done(true, std::nullopt);
}

RemoteConfigClient::Values RemoteConfigClient::valuesOf(const nlohmann::json& document) {
    Values values;
    for (const auto& [key, value] : document.items()) {
        if (value.is_null()) {
            continue;
        }
        // {"a": true, "b": "x", "c": null} gives a the text "true" and b the text "x" without
        // quotes, and leaves c out. The replace handler substitutes invalid UTF-8, where the
        // default one would throw.
        values[key] = value.is_string() ? value.get<std::string>()
                                        : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return values;
}

// The cache: {"fetchTime": seconds since 1970, "values": {key: text}}.
void RemoteConfigClient::loadCache() {
    if (!cacheFile_) {
        return;
    }
    const auto contents = platform::readFile(*cacheFile_);
    if (!contents) {
        return;
    }
    try {
        // The whole file is read into locals first, so a fault in any entry throws before a member
        // has changed.
        const auto cache = json::parse(platform::stringFromBytes(*contents));
        const auto fetchTime = json::requireDouble(cache, "fetchTime");
        Values values;
        for (const auto& [key, value] : json::requireObject(cache, "values").items()) {
            values[key] = json::asString(value, key);
        }
        std::lock_guard guard(mutex_);
        // Copied here and moved on the next line, so both maps start equal and an activate before
        // the first fetch reports no change.
        fetched_ = values;
        active_ = std::move(values);
        lastFetchTime_ = platform::Date(fetchTime);
    } catch (const json::DecodingError&) {
        // A damaged cache is as good as none: the next fetch replaces it.
    }
}

void RemoteConfigClient::storeCache(const Values& values, platform::Date fetchTime) const {
    if (!cacheFile_) {
        return;
    }
    json::OrderedJson cache;
    cache["fetchTime"] = fetchTime.timeIntervalSince1970();
    cache["values"] = values;
    // A cache that cannot be written only costs a fetch at the next start.
    (void)platform::writeFileAtomically(
        *cacheFile_, platform::bytesFromString(cache.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace quarnel
