#pragma once

// Owning pointers and failure texts for sd-bus, shared by the platform's D-Bus clients. Not for use outside the
// platform library.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/ThreadChecks.h"

namespace platform::sdbus {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An sd_bus_error that frees itself.
class ErrorHolder {
public:
    ErrorHolder() = default;
    ~ErrorHolder() { sd_bus_error_free(&error_); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;

    sd_bus_error* get() { return &error_; }
    const sd_bus_error& operator*() const { return error_; }
    bool hasName(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
    // The service is not on the bus and cannot be started.
    bool serviceMissing() const {
        return hasName("org.freedesktop.DBus.Error.ServiceUnknown") ||
               hasName("org.freedesktop.DBus.Error.NameHasNoOwner");
    }

private:
    sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C compound literal
};

// The system bus, with calls bounded by timeout; no bus (and the status) when it cannot be opened. Opening it and
// every call on it wait on the bus and its peers, so never on the main queue nor on the shared worker pool; a
// failed check names the caller.
inline Bus openSystemBus(std::uint64_t callTimeoutMicroseconds, int* status = nullptr,
                         const SourceLocation& where = SourceLocation::current()) {
    assertBlockingAllowed(where);
    assertOutsideWaitAllowed(where);
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_system(&raw);
    if (status) *status = opened;
    if (opened < 0) return nullptr;
    Bus bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), callTimeoutMicroseconds);
    return bus;
}

// "what: " and the service's error message, or the system's text for the status.
inline std::string failure(const char* what, int status, const sd_bus_error& error) {
    std::string reason = std::string(what) + ": ";
    reason += error.message ? error.message : std::strerror(-status);
    return reason;
}

}  // namespace platform::sdbus
