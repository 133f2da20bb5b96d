/*
 * Starts a Python peer process that serves a D-Bus socket in a temporary folder, then points
 * DBUS_SYSTEM_BUS_ADDRESS at that socket and opens a separate sd-bus connection to it. Code under
 * test reaches the mocked services through the variable, while the test steers the same services
 * through the object's own connection. Each setter is a blocking call that throws when the peer
 * answers with an error, so a setting has been acknowledged before the test goes on. readerUse()
 * goes the other way and reads back what the fingerprint service has counted.
 */
#pragma once

// Test support: a private system bus with logind and polkit (python-dbusmock's templates) and a fingerprint
// daemon made from fprintd's D-Bus interface (IntegrationTests/peers/system_bus_peer.py). While the object lives,
// DBUS_SYSTEM_BUS_ADDRESS names that bus, so the platform's system-bus clients talk to it. Header-only; used by
// test binaries only.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel::testsupport {

class SystemBusPeer {
public:
    // without: services left off the bus ("logind", "polkit", "fprintd").
    explicit SystemBusPeer(const std::vector<std::string>& without = {}) {
        const auto socket = (folder_ / "system_bus").string();
        std::vector<std::string> arguments = {socket};
        for (const auto& service : without) {
            arguments.push_back("--without");
            arguments.push_back(service);
        }
        // sd_bus_start below connects to this socket, so the peer has to be started first.
        peer_ = startPythonPeer(peerScript("system_bus_peer.py"), arguments);
        address_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) throw std::runtime_error("sd_bus_new failed");
        bus_ = bus;
        // Address and client mode must both be set before sd_bus_start. Client mode makes sd-bus
        // say Hello to the bus and get a unique name, which a message bus requires before it
        // routes any other call.
        if (sd_bus_set_address(bus_, ("unix:path=" + socket).c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0) {
            throw std::runtime_error("cannot reach the test's system bus");
        }
    }
    // The body runs before the members are destroyed, so pending messages are flushed and the
    // connection closed while the peer is still there.
    ~SystemBusPeer() { sd_bus_flush_close_unref(bus_); }
    SystemBusPeer(const SystemBusPeer&) = delete;
    SystemBusPeer& operator=(const SystemBusPeer&) = delete;

    // "closed", "open", "absent" (no LidClosed property) or "text" (LidClosed is a string).
    void setLid(const std::string& mode) { control(kLogind, kLogindPath, "SetLid", "s", mode.c_str()); }

    // The list's length is known only at run time, so the message is built by hand instead of
    // through control(). This call goes to dbusmock's own interface, not to kControl.
    void allowPolkitActions(const std::vector<std::string>& actions) {
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(bus_, &call, kPolkit, kPolkitPath, "org.freedesktop.DBus.Mock", "SetAllowed");
        appendStrings(call, actions);
        send(call, "SetAllowed");
    }
    // From now on polkit answers "not authorized, dismissed".
    void polkitDismisses() { control(kPolkit, kPolkitPath, "SetDismissed", ""); }

    // sd-bus reads a "b" argument from the variadic list as an int, hence the cast.
    void setReader(bool present) { control(kFprint, kFprintPath, "SetReader", "b", static_cast<int>(present)); }
    void setFingers(const std::vector<std::string>& fingers) {
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(bus_, &call, kFprint, kFprintPath, kControl, "SetFingers");
        appendStrings(call, fingers);
        send(call, "SetFingers");
    }
    // "verify-match", "verify-no-match", ...; "" never answers.
    void setVerifyResult(const std::string& result) {
        control(kFprint, kFprintPath, "SetVerifyResult", "s", result.c_str());
    }

    struct ReaderUse {
        int claims = 0;
        int releases = 0;
        int stops = 0;
    };
    // The reply holds one struct of three integers, read in the order claims, releases, stops.
    // When the call fails the reply stays null and is not read; unref accepts null.
    ReaderUse readerUse() {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        ReaderUse use;
        const int status = sd_bus_call_method(bus_, kFprint, kFprintPath, kControl, "Claims", &error, &reply, "");
        if (status < 0 || sd_bus_message_read(reply, "(iii)", &use.claims, &use.releases, &use.stops) < 0) {
            sd_bus_error_free(&error);
            sd_bus_message_unref(reply);
            throw std::runtime_error("cannot read the reader's use");
        }
        sd_bus_message_unref(reply);
        return use;
    }

private:
    static constexpr const char* kControl = "com.velk.test.Control";
    static constexpr const char* kLogind = "org.freedesktop.login1";
    static constexpr const char* kLogindPath = "/org/freedesktop/login1";
    static constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
    static constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
    static constexpr const char* kFprint = "net.reactivated.Fprint";
    static constexpr const char* kFprintPath = "/net/reactivated/Fprint/Manager";

    // The arguments go straight into a C variadic call, so their types must fit the signature: "s"
    // takes a const char*, never a std::string, and "" takes no argument.
    template <class... Args>
    void control(const char* service, const char* path, const char* member, const char* signature, Args... args) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int status =
            sd_bus_call_method(bus_, service, path, kControl, member, &error, &reply, signature, args...);
        sd_bus_message_unref(reply);
        // Copied before sd_bus_error_free, which releases the text that error.message points to.
        const std::string reason = error.message ? error.message : "";
        sd_bus_error_free(&error);
        if (status < 0) throw std::runtime_error(std::string("test bus control ") + member + " failed: " + reason);
    }

    // Appends one argument of type "as"; an empty vector becomes an empty array, not a missing
    // argument.
    static void appendStrings(sd_bus_message* call, const std::vector<std::string>& texts) {
        sd_bus_message_open_container(call, 'a', "s");
        for (const auto& text : texts) sd_bus_message_append_basic(call, 's', text.c_str());
        sd_bus_message_close_container(call);
    }

    // Takes over the caller's reference to call and drops it on success and failure alike. The 0
    // asks for sd-bus's default timeout.
    void send(sd_bus_message* call, const char* what) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int status = sd_bus_call(bus_, call, 0, &error, &reply);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (status < 0) throw std::runtime_error(std::string("test bus control ") + what + " failed");
    }

    // Declared first so that it is destroyed last: the socket's folder outlasts both the
    // environment variable's scope and the peer process.
    TemporaryDirectory folder_{"quarnel-system-bus"};
    std::unique_ptr<PeerProcess> peer_;
    std::optional<ScopedEnvironment> address_;
    sd_bus* bus_ = nullptr;
};

}  // namespace quarnel::testsupport
