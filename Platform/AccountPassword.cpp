/*
 * Finds the account's D-Bus object by its uid, then reads the password mode from that object and
 * turns it into yes, no or unknown. A step that fails ends the query with no value and a text that
 * says why.
 */
#include "Platform/AccountPassword.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "Platform/SdBus.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Accounts";
constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

}  // namespace

AccountsServicePasswordProbe::AccountsServicePasswordProbe(uid_t uid) : uid_(uid) {}

AccountPasswordAnswer AccountsServicePasswordProbe::userHasPassword() const {
    // Signals are gathered while a sign-in waits: a stuck service must not hold it for the default 25 s.
    int opened = 0;
    const auto bus = sdbus::openSystemBus(kCallTimeoutMicroseconds, &opened);
    // opened holds a negative errno value, and strerror expects the positive one.
    if (!bus) return {std::nullopt, std::string("no system bus: ") + std::strerror(-opened)};

    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* rawReply = nullptr;
    // "x" stands for a 64-bit integer. The arguments are variadic and not converted, so the uid
    // has to be widened by hand.
    int status = sd_bus_call_method(bus.get(), kService, "/org/freedesktop/Accounts", kService, "FindUserById", &error,
                                    &rawReply, "x", static_cast<std::int64_t>(uid_));
    const sdbus::Message reply(rawReply);
    if (status < 0) {
        // The text is built from the error, so the error may only be freed afterwards.
        auto reason = sdbus::failure("AccountsService FindUserById", status, error);
        sd_bus_error_free(&error);
        return {std::nullopt, reason};
    }
    // Will point into the reply, which therefore has to live until the property has been read.
    const char* path = nullptr;
    if (status = sd_bus_message_read(reply.get(), "o", &path); status < 0 || !path) {
        return {std::nullopt, "AccountsService answered FindUserById without an object path"};
    }

    // Starts at a value that matches no case below.
    std::int32_t mode = -1;
    status = sd_bus_get_property_trivial(bus.get(), kService, path, "org.freedesktop.Accounts.User", "PasswordMode",
                                         &error, 'i', &mode);
    if (status < 0) {
        auto reason = sdbus::failure("AccountsService PasswordMode", status, error);
        sd_bus_error_free(&error);
        return {std::nullopt, reason};
    }
    switch (mode) {
        case 0:
            return {true, {}};
        case 1:
        case 2:
            return {false, {}};
        default:
            return {std::nullopt, "AccountsService PasswordMode " + std::to_string(mode)};
    }
}

}  // namespace platform
