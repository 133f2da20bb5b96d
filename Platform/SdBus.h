#pragma once

// Owning pointers and failure texts for sd-bus, shared by the platform's D-Bus clients. Not for use outside the
// platform library.

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

namespace platform::sdbus {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// "what: " and the service's error message, or the system's text for the status.
inline std::string failure(const char* what, int status, const sd_bus_error& error) {
    std::string reason = std::string(what) + ": ";
    reason += error.message ? error.message : std::strerror(-status);
    return reason;
}

}  // namespace platform::sdbus
