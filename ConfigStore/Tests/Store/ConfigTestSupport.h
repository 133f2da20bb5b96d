#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigObserverProtocol.h"
#include "ConfigStore/VelkKeyValueCacheBaseConfig.h"
#include "ConfigStore/VelkMutableConfigProtocol.h"
#include "Platform/Dispatch.h"
#include "Platform/Value.h"

namespace velk::config::testsupport {

// One shape serves all three callbacks. Fields that a kind does not use stay empty, so a plain
// call and an any-parent call for the same key still differ by kind.
struct ObserverCall {
    enum class Kind { plain, pair, anyParent };
    Kind kind;
    std::string key;
    std::optional<std::string> parentKey;
    platform::Value value;
    std::map<std::string, platform::Value> values;

    // Compares all the fields, so an expected call must also leave the unused ones empty, as the
    // factories below do.
    bool operator==(const ObserverCall&) const = default;
};

inline ObserverCall plainCall(std::string key, platform::Value value) {
    return {ObserverCall::Kind::plain, std::move(key), std::nullopt, std::move(value), {}};
}
// Takes the parent key first, while the observer callback takes it second. Both are strings, so
// swapped arguments would compile and only show up as a failed comparison.
inline ObserverCall pairCall(std::string parentKey, std::string key, platform::Value value) {
    return {ObserverCall::Kind::pair, std::move(key), std::move(parentKey), std::move(value), {}};
}
inline ObserverCall anyParentCall(std::string key, std::map<std::string, platform::Value> values) {
    return {ObserverCall::Kind::anyParent, std::move(key), std::nullopt, {}, std::move(values)};
}

// Records every call it receives, and the queue it arrived on.
class RecordingObserver : public VelkConfigObserverProtocol {
public:
    // Without a queue the check is off and callsOffExpectedQueue() stays 0.
    explicit RecordingObserver(std::shared_ptr<platform::DispatchQueue> expectedQueue = nullptr)
        : expectedQueue_(std::move(expectedQueue)) {}

    void onConfigUpdateWithKey(const std::string& key, const platform::Value& value) override {
        record(plainCall(key, value));
    }
    void onConfigUpdateWithKey(const std::string& key, const std::string& parentKey,
                               const platform::Value& value) override {
        record(pairCall(parentKey, key, value));
    }
    void onConfigUpdateWithAnyParentWithKey(const std::string& key,
                                            const std::map<std::string, platform::Value>& values) override {
        record(anyParentCall(key, values));
    }

    std::vector<ObserverCall> calls() const {
        // Returns a copy made under the lock, so the caller can walk it while further calls
        // arrive.
        std::lock_guard guard(mutex_);
        return calls_;
    }
    int callsOffExpectedQueue() const {
        std::lock_guard guard(mutex_);
        return offQueue_;
    }
    // Waits (bounded) until at least count calls arrived.
    bool waitForCalls(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const {
        // The predicate is tested before sleeping, so calls that arrived earlier count and the
        // wait returns at once. The result is false if the timeout passes with fewer than count
        // calls.
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return calls_.size() >= count; });
    }

private:
    void record(ObserverCall call) {
        // Must be asked on the thread that delivered the callback, since the answer depends on the
        // thread that is running.
        const bool onQueue = !expectedQueue_ || expectedQueue_->isCurrent();
        // Notified under the lock: a waiter may destroy this object as soon as it sees the call.
        std::lock_guard guard(mutex_);
        // The call and its queue verdict change under one lock, so a test woken by the nth call
        // also sees that call reflected in offQueue_.
        calls_.push_back(std::move(call));
        offQueue_ += onQueue ? 0 : 1;
        changed_.notify_all();
    }

    std::shared_ptr<platform::DispatchQueue> expectedQueue_;
    // Mutable because the const accessors and waitForCalls() must lock and wait too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ObserverCall> calls_;
    int offQueue_ = 0;
};

// A one-shot signal a callback raises and the test waits for (bounded).
class Signal {
public:
    void raise() {
        // Notified under the lock: a waiter may destroy the signal as soon as it sees the count.
        std::lock_guard guard(mutex_);
        // The count only grows and waiting does not consume it: after two raises, waitFor(1) and
        // waitFor(2) both return true at once.
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count = 1, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return count_ >= count; });
    }
    int count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A source that can delete and clear but offers no typed writes (like a read-only user-defaults source).
class DeleteOnlySource : public VelkKeyValueCacheBaseConfig, public virtual VelkMutableConfigWithDeleteProtocol {
public:
    using VelkKeyValueCacheBaseConfig::VelkKeyValueCacheBaseConfig;
    // Edits a copy of the map and stores it back before calling the completion, so a read made
    // inside the completion already sees the key gone. The first completion argument is none even
    // when the removed value was a dictionary; only the flag tells whether the key existed.
    void deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) override {
        auto values = keyValue();
        const bool removed = values.erase(key) > 0;
        setKeyValue(std::move(values));
        onCompletion(std::nullopt, removed);
    }
    // Deleting under a parent is refused for every input and leaves the values untouched.
    bool deleteWithKey(const std::string&, const std::string&) override { return false; }
    void clearConfig() override { setKeyValue({}); }
};

}  // namespace velk::config::testsupport

#include "ConfigStore/VelkConfigWithSyncProtocol.h"
#include "ConfigStore/VelkVolatileConfig.h"

namespace velk::config::testsupport {

// A writable, downloadable in-memory source with a scripted download. Applying a download writes its plain
// values (whole or under the parent key) and reports them back; a scripted rejection fails the apply.
class ScriptedSyncSource : public VelkVolatileConfig, public virtual VelkConfigWithSyncProtocol {
public:
    using VelkVolatileConfig::VelkVolatileConfig;

    // Both fields go to the completion exactly as scripted. Until a test scripts something, both
    // are empty.
    struct Download {
        std::optional<VelkConfigSyncDictionary> result;
        std::optional<platform::Error> error;
    };

    // The script stays in place after use, so each later download gets the same answer until this
    // is called again.
    void scriptDownload(Download download) {
        std::lock_guard guard(mutex_);
        download_ = std::move(download);
    }
    // Applies to whole and parent-key updates alike. Passing none lifts an earlier rejection.
    void rejectApplyWith(std::optional<platform::Error> error) {
        std::lock_guard guard(mutex_);
        rejection_ = std::move(error);
    }
    // One entry per download, in order, with none for a whole download. Entry i belongs with entry
    // i of discardCacheFlags().
    std::vector<std::optional<std::string>> downloadParentKeys() const {
        std::lock_guard guard(mutex_);
        return downloadParentKeys_;
    }
    std::vector<bool> discardCacheFlags() const {
        std::lock_guard guard(mutex_);
        return discardCacheFlags_;
    }

    // The completion runs on the calling thread before this returns. The lock is already released
    // by then, so the completion may call back into this source.
    void downloadConfigurationWithDiscardCache(bool discardCache, DownloadCompletion onCompletion) override {
        auto download = record(std::nullopt, discardCache);
        onCompletion(download.result, download.error);
    }
    void downloadConfigurationWithParentKey(const std::string& parentKey, bool discardCache,
                                            DownloadCompletion onCompletion) override {
        auto download = record(parentKey, discardCache);
        onCompletion(download.result, download.error);
    }
    // Merges instead of replacing: keys absent from the response keep their values. The rejection
    // is checked first, so a rejected apply writes nothing.
    SyncResult updateOnSyncWithSyncResponse(const VelkConfigSyncDictionary& syncResponse) override {
        if (auto rejection = currentRejection()) {
            return SyncResult::failure(*rejection);
        }
        auto values = keyValue();
        for (const auto& [key, entry] : syncResponse) {
            // Expects plain values only; std::get throws on another kind of entry, and this
            // happens before setKeyValue(), so nothing is half applied.
            values[key] = std::get<platform::Value>(entry);
        }
        setKeyValue(std::move(values));
        return SyncResult::success(syncResponse);
    }
    SyncResult updateOnPartialSyncWith(const std::string& parentKey,
                                       const VelkConfigSyncDictionary& syncResponse) override {
        if (auto rejection = currentRejection()) {
            return SyncResult::failure(*rejection);
        }
        auto values = keyValue();
        platform::ValueDictionary parent;
        // A parent that is missing or not a dictionary starts out empty and is overwritten below.
        // An existing dictionary is extended: {a: 1} with a response of {b: 2} becomes {a: 1, b:
        // 2}.
        if (auto existing = values.find(parentKey); existing != values.end() && existing->second.ifDictionary()) {
            parent = *existing->second.ifDictionary();
        }
        for (const auto& [key, entry] : syncResponse) {
            parent[key] = std::get<platform::Value>(entry);
        }
        values[parentKey] = platform::Value(std::move(parent));
        setKeyValue(std::move(values));
        return SyncResult::success(syncResponse);
    }

private:
    // Logs the request and copies the script in one locked step, which lets the callers run the
    // completion without holding the lock.
    Download record(const std::optional<std::string>& parentKey, bool discardCache) {
        std::lock_guard guard(mutex_);
        downloadParentKeys_.push_back(parentKey);
        discardCacheFlags_.push_back(discardCache);
        return download_;
    }
    std::optional<platform::Error> currentRejection() const {
        std::lock_guard guard(mutex_);
        return rejection_;
    }

    // Guards the script and the logs below. The configuration values are not among them; they go
    // through keyValue() and setKeyValue().
    mutable std::mutex mutex_;
    Download download_;
    std::optional<platform::Error> rejection_;
    std::vector<std::optional<std::string>> downloadParentKeys_;
    std::vector<bool> discardCacheFlags_;
};

// Wraps each value as a plain entry, the form that both update methods above read back with
// std::get.
inline VelkConfigSyncDictionary plainSync(const platform::ValueDictionary& values) {
    VelkConfigSyncDictionary dictionary;
    for (const auto& [key, value] : values) {
        dictionary.emplace(key, value);
    }
    return dictionary;
}

}  // namespace velk::config::testsupport
