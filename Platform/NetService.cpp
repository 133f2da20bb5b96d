/*
 * Announces a network service through Avahi over D-Bus without making the caller wait. The factory
 * creates a shared State and queues its publish step; the destructor queues withdraw on the same
 * queue, so both steps use the bus connection there and need no lock. The queued items share
 * ownership of State, which lets them finish after the NetService object is gone. Failures end in
 * the log, and the caller gets an object either way.
 */
#include "Platform/NetService.h"

#include <string>

#include "Platform/Dispatch.h"
#include "Platform/SdBus.h"
#include "Platform/SystemLog.h"

namespace platform {

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kEntryGroup = "org.freedesktop.Avahi.EntryGroup";
constexpr std::int32_t kUnspecified = -1;  // any interface, any protocol
// Two seconds, handed over when the bus is opened.
constexpr std::uint64_t kAvahiCallTimeoutMicroseconds = 2'000'000;

void logFailure(const std::string& reason) {
    SystemLog::write(SystemLog::Priority::info, "com.velk.quarnel", "netservice",
                     "service not published (" + reason + "); going on without it");
}

}  // namespace

// Touched only on its queue, whose thread is its own: every step waits on the system bus and Avahi.
struct NetService::State {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createWithOwnThreads("platform.netservice");
    sdbus::Bus bus;              // Avahi drops the entry group when this connection closes
    std::string entryGroupPath;  // empty until published

    void publish(const std::string& domain, const std::string& type, std::optional<std::string> name,
                 std::uint16_t port) {
        int opened = 0;
        bus = sdbus::openSystemBus(kAvahiCallTimeoutMicroseconds, &opened);
        // The opener reports failure as a negative errno, while strerror expects a positive one:
        // -13 is passed as 13.
        if (!bus) return logFailure(std::string("no system bus: ") + std::strerror(-opened));

        sd_bus_error error{};
        if (!name) {
            sd_bus_message* rawReply = nullptr;
            const int status = sd_bus_call_method(bus.get(), kAvahi, "/", "org.freedesktop.Avahi.Server",
                                                  "GetHostName", &error, &rawReply, "");
            const sdbus::Message reply(rawReply);
            // The text read from a message belongs to that message, so it is copied into name
            // before reply is released at the end of this block.
            const char* hostName = nullptr;
            if (status < 0 || sd_bus_message_read(reply.get(), "s", &hostName) < 0 || !hostName) {
                logFailure(sdbus::failure("Avahi GetHostName", status, error));
                return sd_bus_error_free(&error);
            }
            name = hostName;
        }

        sd_bus_message* rawGroup = nullptr;
        int status = sd_bus_call_method(bus.get(), kAvahi, "/", "org.freedesktop.Avahi.Server", "EntryGroupNew",
                                        &error, &rawGroup, "");
        const sdbus::Message group(rawGroup);
        const char* path = nullptr;
        if (status < 0 || sd_bus_message_read(group.get(), "o", &path) < 0 || !path) {
            logFailure(sdbus::failure("Avahi EntryGroupNew", status, error));
            return sd_bus_error_free(&error);
        }
        // The signature gives the argument types in order: interface, protocol, flags, then four
        // strings (name, type, domain, host), the 16-bit port and an array of byte arrays for TXT
        // records. The final 0 is that array's element count, so no elements follow.
        status = sd_bus_call_method(bus.get(), kAvahi, path, kEntryGroup, "AddService", &error, nullptr,
                                    "iiussssqaay", kUnspecified, kUnspecified, 0u, name->c_str(), type.c_str(),
                                    domain.c_str(), "", port, 0);
        // Avahi announces nothing until the group is committed, and a commit makes sense only once
        // the service was added.
        if (status >= 0) status = sd_bus_call_method(bus.get(), kAvahi, path, kEntryGroup, "Commit", &error, nullptr, "");
        // The group already exists in Avahi here, so it is freed at once. entryGroupPath stays
        // empty, which keeps withdraw from freeing it again.
        if (status < 0) {
            logFailure(sdbus::failure("Avahi AddService", status, error));
            sd_bus_error_free(&error);
            (void)sd_bus_call_method(bus.get(), kAvahi, path, kEntryGroup, "Free", nullptr, nullptr, "");
            return;
        }
        // Copied while group is still alive, since path points into that message.
        entryGroupPath = path;
    }

    // Works after a failed publish too: with no path there is nothing to free. The Free call must
    // precede the reset because it needs the connection.
    void withdraw() {
        if (!entryGroupPath.empty()) {
            (void)sd_bus_call_method(bus.get(), kAvahi, entryGroupPath.c_str(), kEntryGroup, "Free", nullptr, nullptr,
                                     "");
        }
        bus.reset();
    }
};

std::unique_ptr<NetService> NetService::publish(std::string domain, std::string type, std::optional<std::string> name,
                                                std::uint16_t port) {
    auto state = std::make_shared<State>();
    state->queue->async([state, domain = std::move(domain), type = std::move(type), name = std::move(name), port] {
        state->publish(domain, type, name, port);
    });
    return std::unique_ptr<NetService>(new NetService(std::move(state)));
}

NetService::NetService(std::shared_ptr<State> state) : state_(std::move(state)) {}

NetService::~NetService() {
    // Queued behind publish, so destroying the object early still withdraws what publish sets up.
    // The item holds its own reference because state_ goes away with this object.
    state_->queue->async([state = state_] { state->withdraw(); });
}

}  // namespace platform
