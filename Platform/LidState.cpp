/*
 * Asks logind over the system bus whether the lid is closed and turns every outcome, failures
 * included, into one of the LidReading numbers. The reply's type is checked before its value is
 * read.
 */
#include "Platform/LidState.h"

#include <string_view>

#include "Platform/SdBus.h"

namespace platform {

namespace {

constexpr std::uint64_t kLidQueryTimeoutMicroseconds = 2'000'000;

}  // namespace

std::int64_t LogindLidStateReader::readLidState() const {
    const auto bus = sdbus::openSystemBus(kLidQueryTimeoutMicroseconds);
    if (!bus) return LidReading::noLoginManager;

    sdbus::ErrorHolder error;
    sd_bus_message* rawReply = nullptr;
    const int status = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.DBus.Properties", "Get", error.get(), &rawReply, "ss",
                                          "org.freedesktop.login1.Manager", "LidClosed");
    const sdbus::Message reply(rawReply);
    if (status < 0) {
        // A call that failed without an answer from the bus (no socket, refused) means there is no bus.
        const bool noAnswer = !sd_bus_error_is_set(error.get());
        return noAnswer || error.serviceMissing() ? LidReading::noLoginManager : LidReading::unreadable;
    }
    char type = 0;
    const char* contents = nullptr;
    // Properties.Get wraps the value in a variant, so the type inside is checked as well: a
    // variant holding a string gives notABoolean, -99.
    if (sd_bus_message_peek_type(reply.get(), &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || !contents ||
        std::string_view(contents) != "b") {
        return LidReading::notABoolean;
    }
    // sd-bus writes a Boolean as a whole int, so a bool here would be too small.
    int closed = 0;
    if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_VARIANT, "b") <= 0 ||
        sd_bus_message_read_basic(reply.get(), 'b', &closed) <= 0) {
        return LidReading::notABoolean;
    }
    return closed ? LidReading::closed : LidReading::open;
}

}  // namespace platform
