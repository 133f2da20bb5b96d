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

ProcessCache& processCache() {
    static ProcessCache cache;
    return cache;
}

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
    if (auto cached = cachedTraceId()) return *cached;
    platform::Bytes stored;
    try {
        // Read as stored: no decryption, so nothing here can wipe the suite.
        stored = userDefaultsManager_->data(kKey, true, false);
    } catch (const platform::Error&) {
        return generateNewTraceId();  // nothing stored, or no suite: the store logged why
    }
    std::string traceId = platform::encoding::repairedUtf8(platform::stringFromBytes(stored));
    if (traceId.empty()) {
        VELK_LOG_ERROR(log_, kTraceIdLogCategory, "TraceId from storage is empty");
        return generateNewTraceId();
    }
    cacheTraceId(traceId);
    return traceId;
}

std::string TraceId::generateNewTraceId() {
    const std::string traceId = platform::Uuid().uuidString();
    cacheTraceId(traceId);
    VELK_LOG_INFO(log_, kTraceIdLogCategory, "Generating new TraceId:" + traceId);
    try {
        // Stored directly, never through the encrypting save.
        const auto written = userDefaultsManager_->initializeUserDefaults()->setObject(
            platform::Value(platform::bytesFromString(traceId)), kKey);
        if (!written) VELK_LOG_ERROR(log_, kTraceIdLogCategory, "Error storing traceId");
    } catch (const platform::Error&) {
        VELK_LOG_ERROR(log_, kTraceIdLogCategory, "Error storing traceId");
    }
    return traceId;
}

}  // namespace quarnel
