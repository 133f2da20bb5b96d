#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConfigStore/RemoteConfigProtocol.h"
#include "Platform/Dispatch.h"

namespace velk::config::testing {

// A remote-configuration service that answers from a script instead of the network.
//
// The "server" holds remoteValues. A fetch copies them into the fetched set (unless a failure is scripted);
// activation makes the fetched set the active one and reports whether that changed anything. Completions
// run inline, on a global queue (as a real client's threads would), or are held until the test releases
// them.
class ScriptedRemoteConfig : public RemoteConfigProtocol {
public:
    enum class Delivery { inline_, background, held };

    explicit ScriptedRemoteConfig(std::map<std::string, std::string> activeValues = {})
        : active_(activeValues), fetched_(activeValues), remote_(std::move(activeValues)) {}

    // Script.
    void setRemoteValues(std::map<std::string, std::string> values) {
        std::lock_guard guard(mutex_);
        remote_ = std::move(values);
    }
    void setDelivery(Delivery delivery) {
        std::lock_guard guard(mutex_);
        delivery_ = delivery;
    }
    // The next fetch (with expiration, or fetch-and-activate) fails with this error.
    void failNextFetch(std::optional<platform::Error> error) {
        std::lock_guard guard(mutex_);
        fetchFailures_.push_back(std::move(error));
    }
    // The next activation fails (reports no change) with this error.
    void failNextActivate(std::optional<platform::Error> error) {
        std::lock_guard guard(mutex_);
        activateFailures_.push_back(std::move(error));
    }
    // Runs the held completions (and any they add); answers how many ran.
    std::size_t runHeldCompletions() {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(mutex_);
                if (held_.empty()) {
                    return count;
                }
                next = std::move(held_.front());
                held_.pop_front();
            }
            next();
            ++count;
        }
    }

    // Observations.
    std::vector<double> fetchExpirations() const {
        std::lock_guard guard(mutex_);
        return fetchExpirations_;
    }
    int fetchAndActivateCount() const {
        std::lock_guard guard(mutex_);
        return fetchAndActivateCount_;
    }
    int activateCount() const {
        std::lock_guard guard(mutex_);
        return activateCount_;
    }
    std::optional<RemoteConfigSettings> settingsSet() const {
        std::lock_guard guard(mutex_);
        return settingsSet_;
    }

    // RemoteConfigProtocol.
    RemoteConfigSettings configSettings() const override {
        std::lock_guard guard(mutex_);
        return settings_;
    }
    void setConfigSettings(const RemoteConfigSettings& settings) override {
        std::lock_guard guard(mutex_);
        settings_ = settings;
        settingsSet_ = settings;
    }

    void fetchWithExpirationDuration(double expirationDuration, FetchCompletion completionHandler) override {
        std::optional<platform::Error> failure;
        bool failed = false;
        {
            std::lock_guard guard(mutex_);
            fetchExpirations_.push_back(expirationDuration);
            failed = takeFailure(fetchFailures_, failure);
            if (!failed) {
                fetched_ = remote_;
            }
        }
        deliver([completionHandler, failed, failure] {
            completionHandler(failed ? RemoteConfigFetchStatus::failure : RemoteConfigFetchStatus::success, failure);
        });
    }

    void fetchAndActivate(FetchAndActivateCompletion completionHandler) override {
        std::optional<platform::Error> failure;
        bool failed = false;
        {
            std::lock_guard guard(mutex_);
            ++fetchAndActivateCount_;
            failed = takeFailure(fetchFailures_, failure);
            if (!failed) {
                fetched_ = remote_;
                active_ = fetched_;
            }
        }
        deliver([completionHandler, failed, failure] {
            completionHandler(failed ? RemoteConfigFetchAndActivateStatus::error
                                     : RemoteConfigFetchAndActivateStatus::successFetchedFromRemote,
                              failure);
        });
    }

    void activate(ActivateCompletion completion) override {
        std::optional<platform::Error> failure;
        bool changed = false;
        {
            std::lock_guard guard(mutex_);
            ++activateCount_;
            if (!takeFailure(activateFailures_, failure)) {
                changed = active_ != fetched_;
                active_ = fetched_;
            }
        }
        deliver([completion, changed, failure] { completion(changed, failure); });
    }

    std::vector<std::string> allKeysFromSource(RemoteConfigSource source) const override {
        std::lock_guard guard(mutex_);
        std::vector<std::string> keys;
        if (source == RemoteConfigSource::remote) {
            for (const auto& [key, value] : active_) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    std::shared_ptr<const RemoteConfigValue> configValueForKey(const std::string& key) const override {
        std::lock_guard guard(mutex_);
        auto entry = active_.find(key);
        return std::make_shared<const RemoteConfigValue>(entry == active_.end() ? std::string() : entry->second);
    }

private:
    static bool takeFailure(std::deque<std::optional<platform::Error>>& script,
                            std::optional<platform::Error>& failure) {
        if (script.empty()) {
            return false;
        }
        failure = std::move(script.front());
        script.pop_front();
        return true;
    }

    void deliver(std::function<void()> completion) {
        Delivery delivery;
        {
            std::lock_guard guard(mutex_);
            delivery = delivery_;
            if (delivery == Delivery::held) {
                held_.push_back(std::move(completion));
                return;
            }
        }
        if (delivery == Delivery::background) {
            platform::DispatchQueue::global(platform::QualityOfService::utility)->async(std::move(completion));
        } else {
            completion();
        }
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> active_;
    std::map<std::string, std::string> fetched_;
    std::map<std::string, std::string> remote_;
    Delivery delivery_ = Delivery::inline_;
    std::deque<std::optional<platform::Error>> fetchFailures_;
    std::deque<std::optional<platform::Error>> activateFailures_;
    std::deque<std::function<void()>> held_;
    std::vector<double> fetchExpirations_;
    int fetchAndActivateCount_ = 0;
    int activateCount_ = 0;
    RemoteConfigSettings settings_;
    std::optional<RemoteConfigSettings> settingsSet_;
};

}  // namespace velk::config::testing
