/*
 * Finds or makes the installation's identifier and shares it between all instances through one
 * static cache. getTraceId tries the cache, then the suite, and otherwise has storeNewTraceId make
 * a UUID. The store step passed to that method decides what the suite ends up holding:
 * generateNewTraceId overwrites, while storeNewTraceIdUnlessStored keeps an identifier already
 * there. The result is cached even when it could not be stored.
 */
#include "Authenticator/Manager/Storage/TraceId.h"

#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Encoding.h"
#include "Platform/Error.h"

namespace quarnel {
namespace {

constexpr const char* kTraceIdLogCategory = "TraceId";

struct ProcessCache {
    std::mutex mutex;
    std::optional<std::string> value;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
ProcessCache& processCache() {
    static ProcessCache cache;
    return cache;
}

// Answers a copy, so the caller uses the text without holding the lock.
std::optional<std::string> cachedTraceId() {
    auto& cache = processCache();
    std::lock_guard guard(cache.mutex);
    return cache.value;
}

void cacheTraceId(const std::string& traceId) {
    auto& cache = processCache();
    std::lock_guard guard(cache.mutex);
    cache.value = traceId;
}

// Only non-empty data is an identifier; anything else under the key is replaced by a new one.
bool holdsTraceId(const platform::Value& stored) {
    const platform::Bytes* bytes = stored.ifBytes();
    return bytes != nullptr && !bytes->empty();
}

}  // namespace

TraceId::TraceId(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager,
                 std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : log_(std::move(log)), userDefaultsManager_(std::move(userDefaultsManager)) {}

std::shared_ptr<TraceId> TraceId::overApplicationGroup(std::shared_ptr<velk::logger::VelkLoggerProtocol> log) {
    return std::make_shared<TraceId>(
        std::make_shared<UserDefaultsManager>(UserDefaultsManager::kAppGroupId, nullptr, nullptr, log), log);
}

void TraceId::clearProcessCache() {
    auto& cache = processCache();
    std::lock_guard guard(cache.mutex);
    cache.value.reset();
}

std::string TraceId::getTraceId() {
    // The lock is not held across the suite read, so two threads can both miss here; with a
    // working suite, the store-if-absent step then settles them on one identifier.
    if (auto cached = cachedTraceId()) return *cached;
    platform::Bytes stored;
    try {
        // Read as stored: no decryption, so nothing here can wipe the suite.
        stored = userDefaultsManager_->data(kKey, true, false);
    } catch (const platform::Error&) {
        return storeNewTraceIdUnlessStored();  // nothing stored, or no suite: the store logged why
    }
    // Invalid UTF-8 is repaired, not refused. storeNewTraceId repairs the value it gets back in
    // the same way, so both paths report the same text for the same bytes.
    std::string traceId = platform::encoding::repairedUtf8(platform::stringFromBytes(stored));
    if (traceId.empty()) {
        VELK_LOG_ERROR(log_, kTraceIdLogCategory, "TraceId from storage is empty");
        return storeNewTraceIdUnlessStored();
    }
    cacheTraceId(traceId);
    return traceId;
}

std::string TraceId::generateNewTraceId() {
    // setObject reports only success or failure, so the step answers the value itself; it then
    // equals the candidate below.
    return storeNewTraceId([](platform::UserDefaults& suite, const platform::Value& value) {
        auto written = suite.setObject(value, kKey);
        return written ? platform::Result<platform::Value, platform::Error>::success(value)
                       : platform::Result<platform::Value, platform::Error>::failure(std::move(written).error());
    });
}

std::string TraceId::storeNewTraceIdUnlessStored() {
    return storeNewTraceId([](platform::UserDefaults& suite, const platform::Value& value) {
        return suite.setObjectIfAbsent(value, kKey, holdsTraceId);
    });
}

std::string TraceId::storeNewTraceId(const StoreTraceId& store) {
    const std::string candidate = platform::Uuid().uuidString();
    bool written = false;
    try {
        // Stored directly, never through the encrypting save.
        auto stored = store(*userDefaultsManager_->initializeUserDefaults(),
                            platform::Value(platform::bytesFromString(candidate)));
        if (stored) {
            // The dereference relies on the step answering bytes: either the candidate, built from
            // bytes, or a stored value that holdsTraceId accepted.
            const std::string traceId = platform::encoding::repairedUtf8(
                platform::stringFromBytes(*stored.value().ifBytes()));
            if (traceId != candidate) {
                // Another process stored its identifier first: this one is the installation's.
                cacheTraceId(traceId);
                return traceId;
            }
            written = true;
        }
    } catch (const platform::Error&) {
        // no suite: the store logged why
    }
    // Cached whether or not the write succeeded, so later calls in this process keep answering the
    // same identifier.
    cacheTraceId(candidate);
    VELK_LOG_INFO(log_, kTraceIdLogCategory, "Generating new TraceId:" + candidate);
    if (!written) VELK_LOG_ERROR(log_, kTraceIdLogCategory, "Error storing traceId");
    return candidate;
}

}  // namespace quarnel
