#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// User and org records live in the application group's suite under their identifiers, beside the keys of the
// suite's other writers: the trace identifier, the device-health cache, the legacy settings record, the device
// SDK's entries and the token library's key cache. An identifier comes from the org's tokens, so one that is empty
// or equal to such a key (or under one of their prefixes) is refused: stored there, it would overwrite another
// writer's entry, or another org's record through it.
[[nodiscard]] bool isReservedRecordKey(std::string_view identifier);

// One kind of record (User or Org) in the suite: what the user and org stores share. Each record is its JSON,
// encrypted, under its identifier. Reserved identifiers are refused; failures are logged at error level under
// "Storage Management" in the kind's own words, never thrown, and a refused or failed save is sent as the kind's
// usage event. A record that cannot be encoded (a text that is not UTF-8) is not written, silently.
template <class Record>
class AccountRecordStore {
public:
    // How the kind names its failures.
    struct Words {
        const char* refusedKey;
        std::string (*saveFailed)(const std::string& key);
        std::string (*readFailed)(const std::string& key);
        std::string (*removeFailed)(const std::string& key);
        UsageEventName saveFailedEvent;
        const char* saveFailedEventType;
    };

    AccountRecordStore(std::shared_ptr<UserDefaultsManagerProtocol> suite,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                       std::shared_ptr<MetricsCollectorProtocol> metricsLogger, const Words& words);

    // Shared by every store of the kind in the process (the flows' own service sets make more than one), so that
    // read-modify-write updates made side by side lose nothing. Recursive: an update reads and saves through the
    // operations below, which take it too.
    static std::recursive_mutex& recordLock();

    // baseContext is only handed on to the usage event; it may be null.
    void save(const std::string& key, const Record& record, const Context* baseContext) const;
    // None when the key is refused, nothing is stored under it, the suite fails (which may wipe the entry, as its
    // recovery rule says) or the record does not decode; only the first three are logged.
    std::optional<Record> read(const std::string& key) const;
    void remove(const std::string& key) const;
    // A read-modify-write, whole under the kind's lock: change edits the record as read and answers whether to
    // save it (with baseContext). Answers whether there was a record; without one nothing is written, and only
    // read's own entry is logged.
    bool update(const std::string& key, const Context* baseContext, const std::function<bool(Record&)>& change) const;

private:
    bool acceptsKey(const std::string& key) const;

    const std::shared_ptr<UserDefaultsManagerProtocol> suite_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const Words words_;
};

// A record store's own serial queue, where the main queue's reads and updates of its records run (they may wait on
// the suite, the kind's lock and the keychain); each answers once, on the main queue.
class AccountRecordQueue {
public:
    // Touches no storage.
    explicit AccountRecordQueue(std::string label) : queue_(platform::DispatchQueue::create(std::move(label))) {}

    // Runs work(store) on the queue, the item holding the store until it has run, then hands work's result (if it
    // has one) to answer on the main queue; an empty answer is left out.
    template <class Store, class Work, class... Result>
    void run(std::shared_ptr<Store> store, Work work, std::function<void(Result...)> answer) const {
        queue_->async([store = std::move(store), work = std::move(work),
                       answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(answer))] {
            if constexpr (sizeof...(Result) == 0) {
                work(*store);
                if (answer) answer();
            } else {
                auto result = work(*store);
                if (answer) answer(std::move(result));
            }
        });
    }

private:
    const std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace quarnel
