/*
 * Stores, reads, removes and updates user and org records in the shared suite, turning failures
 * into log entries and usage events instead of exceptions. Each operation takes the kind's lock
 * first, then checks the key, and only then touches the suite. update is built from read and save,
 * so their key checks, logging and failure rules hold for it as well.
 */
#include "Authenticator/Manager/Storage/AccountRecordSuite.h"

#include <array>
#include <utility>
#include <nlohmann/json.hpp>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/Error.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageBackupMetadata.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkJWT/VelkJWTValidator.h"

namespace quarnel {
namespace {

using velk::sdk::VelkKeyValueStorageManager;

constexpr const char* kLogCategory = "Storage Management";

// The device-health cache's key; its writer is the platform-versions cache.
constexpr const char* kDeviceHealthCacheKey = "deviceHealth-qnConfigurations";

constexpr std::array<std::string_view, 7> kFixedKeys{
    TraceId::kKey,
    kDeviceHealthCacheKey,
    SettingsStorageManager::kLegacySettingsKey,
    VelkKeyValueStorageManager::kAccountsKey,
    VelkKeyValueStorageManager::kStorageVersionKey,
    VelkKeyValueStorageManager::kMigrationMarkerKey,
    VelkKeyValueStorageManager::kBackupCompletedKey,
};

// Keep the count equal to the number of entries: an array slot left over is an empty view, which
// starts_with matches for any identifier, so no record could be saved or read.
constexpr std::array<std::string_view, 4> kReservedPrefixes{
    VelkKeyValueStorageManager::kDeviceEnrollmentPrefix,
    VelkKeyValueStorageManager::kAuthenticatorPolicyPrefix,
    velk::sdk::VelkKeyValueStorageBackupMetadata::kBackupPrefix,
    velk::jwt::VelkJWTValidator::kKeyTagPrefix,
};

}  // namespace

// Comparison is exact for whole keys and by leading text for prefixes, both case-sensitive. The
// empty identifier needs its own test, since it matches none of the entries.
bool isReservedRecordKey(std::string_view identifier) {
    if (identifier.empty()) return true;
    for (const auto key : kFixedKeys) {
        if (identifier == key) return true;
    }
    for (const auto prefix : kReservedPrefixes) {
        if (identifier.starts_with(prefix)) return true;
    }
    return false;
}

// The Words struct is copied, but its const char* members still point at the caller's text, which
// must outlive the store.
template <class Record>
AccountRecordStore<Record>::AccountRecordStore(std::shared_ptr<UserDefaultsManagerProtocol> suite,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                               std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                               const Words& words)
    : suite_(std::move(suite)), log_(std::move(log)), metricsLogger_(std::move(metricsLogger)), words_(words) {}

template <class Record>
std::recursive_mutex& AccountRecordStore<Record>::recordLock() {
    // A static inside a template's member exists once per Record type, so users and orgs each have
    // a lock of their own and do not wait for each other. The language makes its first
    // initialisation thread-safe.
    static std::recursive_mutex lock;
    return lock;
}

// Logs the refusal itself, so callers just stop on false and add no second entry.
template <class Record>
bool AccountRecordStore<Record>::acceptsKey(const std::string& key) const {
    if (!isReservedRecordKey(key)) return true;
    VELK_LOG_ERROR(log_, kLogCategory, words_.refusedKey);
    return false;
}

// The record is encoded in full before the suite is touched, so an encoding failure leaves an
// earlier entry under the key as it was.
template <class Record>
void AccountRecordStore<Record>::save(const std::string& key, const Record& record, const Context* baseContext) const {
    const std::lock_guard hold(recordLock());
    const auto reportFailure = [&] {
        metricsLogger_->trackEvent(words_.saveFailedEvent, words_.saveFailedEventType, {}, baseContext);
    };
    // The refusal is already logged by acceptsKey; only the usage event remains to be sent.
    if (!acceptsKey(key)) return reportFailure();
    platform::Bytes encoded;
    try {
        encoded = platform::bytesFromString(record.encode());
    } catch (const nlohmann::json::exception&) {
        return;
    }
    try {
        suite_->save(encoded, key, true);
    } catch (const platform::Error&) {
        VELK_LOG_ERROR(log_, kLogCategory, words_.saveFailed(key));
        reportFailure();
    }
}

template <class Record>
std::optional<Record> AccountRecordStore<Record>::read(const std::string& key) const {
    const std::lock_guard hold(recordLock());
    if (!acceptsKey(key)) return std::nullopt;
    std::optional<platform::Bytes> stored;
    try {
        // A thrown failure leaves stored unset, so it ends in the same log entry and answer as a
        // key with nothing under it.
        stored = suite_->data(key, false, false);
    } catch (const platform::Error&) {
    }
    if (!stored) {
        VELK_LOG_ERROR(log_, kLogCategory, words_.readFailed(key));
        return std::nullopt;
    }
    try {
        return Record::decode(platform::stringFromBytes(*stored));
    } catch (const platform::json::DecodingError&) {
        // An entry that does not decode stays in the suite; the caller sees none, just as for a
        // missing record.
        return std::nullopt;
    }
}

template <class Record>
void AccountRecordStore<Record>::remove(const std::string& key) const {
    const std::lock_guard hold(recordLock());
    if (!acceptsKey(key)) return;
    bool removed = false;
    try {
        // Both a false answer and an exception leave removed false, so either way exactly one
        // entry is logged below.
        removed = static_cast<bool>(suite_->initializeUserDefaults()->removeObjectForKey(key));
    } catch (const platform::Error&) {
    }
    if (!removed) VELK_LOG_ERROR(log_, kLogCategory, words_.removeFailed(key));
}

template <class Record>
bool AccountRecordStore<Record>::update(const std::string& key, const Context* baseContext,
                                        const std::function<bool(Record&)>& change) const {
    const std::lock_guard hold(recordLock());
    // read and save take the lock again on this same thread, which works only because it is
    // recursive. Holding it from here to the end keeps another store of the kind from writing
    // between the two.
    auto record = read(key);
    if (!record) return false;
    // change runs with the lock held, so slow work in it holds up every store of the kind. When it
    // answers false nothing is written, whatever it edited. A failed save is reported by save
    // alone, and update still answers true.
    if (change(*record)) save(key, *record, baseContext);
    return true;
}

// The member definitions live in this source file, so a new record type needs its own line here;
// otherwise its users would fail to link.
template class AccountRecordStore<User>;
template class AccountRecordStore<Org>;

}  // namespace quarnel
