#pragma once

#include <memory>
#include <string>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// One random identifier per installation ("traceId" in the application group's suite, its upper-case UUID text
// as plain UTF-8), read once and then kept for the life of the process: a wipe of the suite does not change
// what this process reports, the next process makes a new one. The process-wide value is guarded, so any thread
// may ask.
class TraceId {
public:
    static constexpr const char* kKey = "traceId";

    TraceId(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager,
            std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    // Over the application group's suite. The identifier is read and written as stored, never encrypted, so that
    // suite needs no record key store, and nothing it does is reported.
    static std::shared_ptr<TraceId> overApplicationGroup(std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    // The process's identifier: cached, else stored, else new. Never fails, never empty.
    std::string getTraceId();
    // Makes, caches and stores a new identifier; a suite that cannot be opened keeps it for this process only.
    std::string generateNewTraceId();

    // Forgets the process's identifier, as a new process would start (tests).
    static void clearProcessCache();

private:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager_;
};

}  // namespace quarnel
