#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// One random identifier per installation ("traceId" in the application group's suite, its upper-case UUID text
// as plain UTF-8), read once and then kept for the life of the process: a wipe of the suite does not change
// what this process reports, the next process makes a new one. The process-wide value is guarded, so any thread
// may ask.
//
// A process that finds none stores its new one only if no other process (the application, Gatewick) has stored
// one meanwhile, in one step under the suite's lock, and otherwise takes that one: an installation never has two.
// That first write does not wait for the disk (UserDefaults::setObjectIfAbsent): the first start reads it on the
// main thread, before its tray item.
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
    // Makes, caches and stores a new identifier, over any stored one; a suite that cannot be opened keeps it for
    // this process only.
    std::string generateNewTraceId();

    // Forgets the process's identifier, as a new process would start (tests).
    static void clearProcessCache();

private:
    // Stores the new value in the suite and answers the value the suite holds under the key afterwards.
    using StoreTraceId = std::function<platform::Result<platform::Value, platform::Error>(platform::UserDefaults&,
                                                                                          const platform::Value&)>;

    // getTraceId's new identifier: stored unless another process stored one first, which is taken instead.
    std::string storeNewTraceIdUnlessStored();
    std::string storeNewTraceId(const StoreTraceId& store);

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager_;
};

}  // namespace quarnel
