// libsystemd (the system bus, logind's seats, the journal), loaded by the first call into it rather than linked:
// linked, it has the loader map and relocate seven libraries (libsystemd and its compression and cryptography
// libraries) at every start, and gatewick, which a browser starts for every connection, reaches none of it to
// decline a request. The functions this code base calls are defined here under their own names and forward to the
// library's. While the library cannot be loaded, each fails as libsystemd's own functions do, with -ENOSYS
// ("Function not implemented"), and those that release something do nothing. Only the headers are used at build time.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Platform/SharedLibrary.h"

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>
#include <systemd/sd-login.h>

namespace {

// The library, or null (said once on standard error) when it cannot be loaded. Not through the system log, whose
// journal is this library.
void* systemdLibrary() {
    static void* const library = [] {
        void* opened = platform::shared_library::open("libsystemd.so.0");
        if (!opened) {
            const std::string line = "libsystemd cannot be loaded: " + platform::shared_library::reason() + "\n";
            std::fputs(line.c_str(), stderr);
        }
        return opened;
    }();
    return library;
}

// The library's function called name, or null when the library or the function is missing.
template <typename Function>
Function systemdFunction(const char* name) {
    Function function = nullptr;
    if (void* library = systemdLibrary()) platform::shared_library::bind(library, name, function);
    return function;
}

}  // namespace

// Defines name with the parameters given, forwarding the arguments to the library's name (looked up once), or
// answering fallback without it.
#define QUARNEL_FORWARD_TO_SYSTEMD(Result, name, parameters, arguments, fallback)       \
    extern "C" Result name parameters {                                                 \
        static const auto function = systemdFunction<decltype(&::name)>(#name);        \
        return function ? function arguments : fallback;                                \
    }

// The system and session buses and their messages.
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_new, (sd_bus * *bus), (bus), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_open_system, (sd_bus * *bus), (bus), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_open_user, (sd_bus * *bus), (bus), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_set_address, (sd_bus * bus, const char* address), (bus, address), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_set_bus_client, (sd_bus * bus, int client), (bus, client), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_set_method_call_timeout, (sd_bus * bus, uint64_t usec), (bus, usec), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_start, (sd_bus * bus), (bus), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_is_open, (sd_bus * bus), (bus), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(sd_bus*, sd_bus_flush_close_unref, (sd_bus * bus), (bus), nullptr)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_process, (sd_bus * bus, sd_bus_message** message), (bus, message), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_wait, (sd_bus * bus, uint64_t usec), (bus, usec), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_call,
                           (sd_bus * bus, sd_bus_message* message, uint64_t usec, sd_bus_error* error,
                            sd_bus_message** reply),
                           (bus, message, usec, error, reply), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_call_async,
                           (sd_bus * bus, sd_bus_slot** slot, sd_bus_message* message,
                            sd_bus_message_handler_t callback, void* userdata, uint64_t usec),
                           (bus, slot, message, callback, userdata, usec), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_get_property_string,
                           (sd_bus * bus, const char* destination, const char* path, const char* interface,
                            const char* member, sd_bus_error* error, char** value),
                           (bus, destination, path, interface, member, error, value), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_get_property_trivial,
                           (sd_bus * bus, const char* destination, const char* path, const char* interface,
                            const char* member, sd_bus_error* error, char type, void* value),
                           (bus, destination, path, interface, member, error, type, value), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_match_signal,
                           (sd_bus * bus, sd_bus_slot** slot, const char* sender, const char* path,
                            const char* interface, const char* member, sd_bus_message_handler_t callback,
                            void* userdata),
                           (bus, slot, sender, path, interface, member, callback, userdata), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot * slot), (slot), nullptr)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_new_method_call,
                           (sd_bus * bus, sd_bus_message** message, const char* destination, const char* path,
                            const char* interface, const char* member),
                           (bus, message, destination, path, interface, member), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(sd_bus_message*, sd_bus_message_ref, (sd_bus_message * message), (message), nullptr)
QUARNEL_FORWARD_TO_SYSTEMD(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * message), (message), nullptr)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_append_basic, (sd_bus_message * message, char type, const void* value),
                           (message, type, value), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_open_container,
                           (sd_bus_message * message, char type, const char* contents), (message, type, contents),
                           -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_close_container, (sd_bus_message * message), (message), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_append_array,
                           (sd_bus_message * message, char type, const void* values, size_t size),
                           (message, type, values, size), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_read_array,
                           (sd_bus_message * message, char type, const void** values, size_t* size),
                           (message, type, values, size), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_enter_container,
                           (sd_bus_message * message, char type, const char* contents), (message, type, contents),
                           -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_exit_container, (sd_bus_message * message), (message), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_peek_type,
                           (sd_bus_message * message, char* type, const char** contents), (message, type, contents),
                           -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_read_basic, (sd_bus_message * message, char type, void* value),
                           (message, type, value), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_read_strv, (sd_bus_message * message, char*** values),
                           (message, values), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_message_is_method_error, (sd_bus_message * message, const char* name),
                           (message, name), 0)
QUARNEL_FORWARD_TO_SYSTEMD(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * message), (message),
                           nullptr)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_error_has_name, (const sd_bus_error* error, const char* name), (error, name), 0)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_bus_error_is_set, (const sd_bus_error* error), (error), 0)

// logind's seats.
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_get_seats, (char*** seats), (seats), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_seat_get_active, (const char* seat, char** session, uid_t* uid),
                           (seat, session, uid), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_login_monitor_new, (const char* category, sd_login_monitor** monitor),
                           (category, monitor), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_login_monitor_get_fd, (sd_login_monitor * monitor), (monitor), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_login_monitor_flush, (sd_login_monitor * monitor), (monitor), -ENOSYS)
QUARNEL_FORWARD_TO_SYSTEMD(sd_login_monitor*, sd_login_monitor_unref, (sd_login_monitor * monitor), (monitor),
                           nullptr)

// The journal.
QUARNEL_FORWARD_TO_SYSTEMD(int, sd_journal_sendv, (const struct iovec* fields, int count), (fields, count), -ENOSYS)

#undef QUARNEL_FORWARD_TO_SYSTEMD

// Only the library fills an error in: without it there is nothing to free.
extern "C" void sd_bus_error_free(sd_bus_error* error) {
    static const auto function = systemdFunction<decltype(&::sd_bus_error_free)>("sd_bus_error_free");
    if (function) function(error);
}

// The variadic calls, through the library's forms that take a va_list.
extern "C" int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                  const char* member, sd_bus_error* error, sd_bus_message** reply, const char* types,
                                  ...) {
    static const auto function = systemdFunction<decltype(&::sd_bus_call_methodv)>("sd_bus_call_methodv");
    if (!function) return -ENOSYS;
    va_list arguments;
    va_start(arguments, types);
    const int status = function(bus, destination, path, interface, member, error, reply, types, arguments);
    va_end(arguments);
    return status;
}

extern "C" int sd_bus_message_append(sd_bus_message* message, const char* types, ...) {
    static const auto function = systemdFunction<decltype(&::sd_bus_message_appendv)>("sd_bus_message_appendv");
    if (!function) return -ENOSYS;
    va_list arguments;
    va_start(arguments, types);
    const int status = function(message, types, arguments);
    va_end(arguments);
    return status;
}

extern "C" int sd_bus_message_read(sd_bus_message* message, const char* types, ...) {
    static const auto function = systemdFunction<decltype(&::sd_bus_message_readv)>("sd_bus_message_readv");
    if (!function) return -ENOSYS;
    va_list arguments;
    va_start(arguments, types);
    const int status = function(message, types, arguments);
    va_end(arguments);
    return status;
}
