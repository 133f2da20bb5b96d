/*
 * Checks that the user is present at a Linux desktop, either with a fingerprint through fprintd or
 * with the owner prompt of polkit, both reached over the system bus. The provider at the end picks
 * one of the two by policy, and an empty optional from a canEvaluate or evaluate call means
 * success. Every query or check asks for its own bus and lets go of it on return. The evaluating
 * calls set up a callback first, then process the bus on the calling thread until that callback
 * has stored an answer, the caller's flag cancels the wait, or the bus fails.
 */
#include "Platform/DesktopUserPresence.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Crypto.h"
#include "Platform/SdBus.h"

namespace platform {

namespace {

constexpr const char* kFprintService = "net.reactivated.Fprint";
constexpr const char* kFprintManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* kFprintManager = "net.reactivated.Fprint.Manager";
constexpr const char* kFprintDevice = "net.reactivated.Fprint.Device";

constexpr const char* kPolkitService = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitAuthority = "org.freedesktop.PolicyKit1.Authority";
// Flag for CheckAuthorization that lets polkit ask the user. Without it, polkit would only answer
// that authentication is needed and show no prompt.
constexpr std::uint32_t kAllowUserInteraction = 1;

// Claiming a reader can take a moment; a stuck daemon must not hold a sign-in for the default 25 s.
constexpr std::uint64_t kEvaluationTimeoutMicroseconds = 10'000'000;
// Questions about the reader are asked from the main queue too (the lid check), so they are kept short.
constexpr std::uint64_t kQueryTimeoutMicroseconds = 2'000'000;
// How long polkit's agent may keep the owner's prompt open.
constexpr std::uint64_t kOwnerPromptTimeoutMicroseconds = 300'000'000;
// How often a wait for the user looks at its cancellation flag.
constexpr std::uint64_t kWaitSliceMicroseconds = 100'000;

enum class WaitEnd { finished, cancelled, busBroke };

// Handles the bus's traffic until finished() holds or the wait is cancelled.
WaitEnd pumpUntil(sd_bus* bus, const std::function<bool()>& finished, const std::atomic<bool>& cancelled) {
    // The answer is looked at before the cancellation flag, so one that has already arrived wins
    // over a cancellation made in the same turn.
    while (!finished()) {
        if (cancelled) return WaitEnd::cancelled;
        int status = sd_bus_process(bus, nullptr);
        if (status < 0) return WaitEnd::busBroke;
        // A positive status means something was handled and more may be queued, so the loop sleeps
        // only after a status of 0.
        if (status > 0) continue;
        // The wait ends after a slice even when the bus is silent, so a cancellation is noticed
        // within about 100 ms. A signal that interrupts it (-EINTR) just costs another turn.
        status = sd_bus_wait(bus, kWaitSliceMicroseconds);
        if (status < 0 && status != -EINTR) return WaitEnd::busBroke;
    }
    return WaitEnd::finished;
}

// A call without arguments or answer that matters; true when it succeeded.
bool callDevice(sd_bus* bus, const std::string& path, const char* member, const char* argument = nullptr) {
    sdbus::ErrorHolder error;
    sd_bus_message* rawReply = nullptr;
    // A null argument sends a call with no arguments, while an empty string is still sent as one
    // string. Claim needs the latter, Release and VerifyStop the former.
    const int status = argument ? sd_bus_call_method(bus, kFprintService, path.c_str(), kFprintDevice, member,
                                                     error.get(), &rawReply, "s", argument)
                                : sd_bus_call_method(bus, kFprintService, path.c_str(), kFprintDevice, member,
                                                     error.get(), &rawReply, "");
    const sdbus::Message reply(rawReply);
    return status >= 0;
}

// The object path of fprintd's default reader; no value when there is none (or no fprintd).
std::optional<std::string> defaultReader(sd_bus* bus) {
    sdbus::ErrorHolder error;
    sd_bus_message* rawReply = nullptr;
    const int status = sd_bus_call_method(bus, kFprintService, kFprintManagerPath, kFprintManager, "GetDefaultDevice",
                                          error.get(), &rawReply, "");
    const sdbus::Message reply(rawReply);
    const char* path = nullptr;
    // The path read here points into the reply, so it is copied into a string before the reply is
    // released.
    if (status < 0 || sd_bus_message_read(reply.get(), "o", &path) < 0 || !path) return std::nullopt;
    return std::string(path);
}

// The names of this user's enrolled fingers on the reader ("" asks for the caller's user): empty when there are
// none, no value when fprintd refuses to say (another user's reader, permission denied).
std::optional<std::vector<std::string>> enrolledFingers(sd_bus* bus, const std::string& path) {
    sdbus::ErrorHolder error;
    sd_bus_message* rawReply = nullptr;
    const int status = sd_bus_call_method(bus, kFprintService, path.c_str(), kFprintDevice, "ListEnrolledFingers",
                                          error.get(), &rawReply, "s", "");
    const sdbus::Message reply(rawReply);
    if (status < 0) {
        // fprintd reports a user without prints as an error, not as an empty list. Turning that
        // one error into an empty list lets canEvaluate tell "not enrolled" from "not available".
        if (error.hasName("net.reactivated.Fprint.Error.NoEnrolledPrints")) return std::vector<std::string>();
        return std::nullopt;
    }
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply.get(), &names) < 0) return std::nullopt;
    std::vector<std::string> fingers;
    // sd-bus allocates both the array and each name in it, and the caller owns them: each name is
    // freed once copied, then the array itself.
    for (char** name = names; name && *name; ++name) {
        fingers.emplace_back(*name);
        free(*name);
    }
    free(names);
    return fingers;
}

// The reader's name as fprintd reports it; no value when it cannot be read.
std::optional<std::string> readerName(sd_bus* bus, const std::string& path) {
    sdbus::ErrorHolder error;
    char* name = nullptr;
    const int status =
        sd_bus_get_property_string(bus, kFprintService, path.c_str(), kFprintDevice, "name", error.get(), &name);
    std::optional<std::string> answer;
    if (status >= 0 && name) answer = name;
    // The string is allocated by sd-bus and owned here; free accepts the null left by a failed
    // call.
    free(name);
    return answer;
}

// The start time of this process in clock ticks since boot (field 22 of /proc/self/stat), which polkit uses with
// the pid to tell this process from a later one with the same pid.
std::uint64_t processStartTime() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in field 2 stands in parentheses and may itself hold spaces or a ')', so
    // the fields are counted from the last one. In "42 (a) b) S 1" the remainder starts at "S",
    // which is field 3.
    const auto afterName = text.rfind(')');
    if (afterName == std::string::npos) return 0;
    // The loop below takes 19 words, fields 3 to 21, which leaves field 22 as the next one to
    // read. A text that ends early gives 0.
    std::istringstream fields(text.substr(afterName + 1));
    std::string field;
    // Fields 3 (state) to 21 come before the start time.
    for (int index = 3; index <= 21 && (fields >> field); ++index) {
    }
    std::uint64_t startTime = 0;
    fields >> startTime;
    return startTime;
}

// What onAnswer leaves for the waiting evaluate call. After a successful answer reply is set;
// after an error reply stays empty and errorName holds the D-Bus error name, which may be empty
// too.
struct PendingAnswer {
    bool answered = false;
    sdbus::Message reply;
    std::string errorName;
};

// Runs inside sd_bus_process, so on the thread that waits in pumpUntil, and needs no lock. A call
// that times out also ends here, since sd-bus delivers the time-out as an error message.
int onAnswer(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingAnswer*>(userdata);
    pending->answered = true;
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        pending->errorName = error && error->name ? error->name : "";
    } else {
        // sd-bus drops its own reference after the callback, so a further one is taken to read the
        // message later.
        pending->reply.reset(sd_bus_message_ref(message));
    }
    return 0;
}

}  // namespace

// The lid reader may be null; canEvaluate then leaves out the lid check.
FprintdBiometrics::FprintdBiometrics(std::shared_ptr<const LidStateReader> lid) : lid_(std::move(lid)) {}

bool FprintdBiometrics::hasReader() const {
    const auto bus = sdbus::openSystemBus(kQueryTimeoutMicroseconds);
    return bus && defaultReader(bus.get());
}

std::optional<Error> FprintdBiometrics::canEvaluate() const {
    const auto bus = sdbus::openSystemBus(kQueryTimeoutMicroseconds);
    if (!bus) return makeLAError(LAErrorBiometryNotAvailable);
    const auto reader = defaultReader(bus.get());
    if (!reader) return makeLAError(LAErrorBiometryNotAvailable);
    const auto fingers = enrolledFingers(bus.get(), *reader);
    // Covers each failure to get the list other than the "no prints" error.
    if (!fingers) return makeLAError(LAErrorBiometryNotAvailable);  // fprintd refuses this user the reader
    if (fingers->empty()) return makeLAError(LAErrorBiometryNotEnrolled);
    // Checked last, so a missing reader or missing prints are reported as such even while the lid
    // is closed.
    if (lid_ && lid_->readLidState() == LidReading::closed) {
        return Error(kLAErrorDomain, LAErrorSystemCancel, kClosedLidDescription);
    }
    return std::nullopt;
}

// Condenses the reader's name and the names of its enrolled fingers into one SHA-256 digest, which
// callers can compare with an earlier one. A reader without prints still has a digest, but a name
// or list that cannot be read gives no value, not a digest of half the data.
std::optional<Bytes> FprintdBiometrics::domainState() const {
    const auto bus = sdbus::openSystemBus(kQueryTimeoutMicroseconds);
    if (!bus) return std::nullopt;
    const auto reader = defaultReader(bus.get());
    if (!reader) return std::nullopt;
    const auto name = readerName(bus.get(), *reader);
    auto fingers = enrolledFingers(bus.get(), *reader);
    if (!name || !fingers) return std::nullopt;
    // fprintd lists fingers in no promised order.
    std::sort(fingers->begin(), fingers->end());
    Bytes described;
    // Each text is preceded by its length as four bytes, highest first: "fprintd" becomes 0, 0, 0,
    // 7 and then its seven letters. Without the lengths, "ab" and "c" would give the same bytes as
    // "a" and "bc".
    const auto field = [&described](const std::string& text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        for (int shift = 24; shift >= 0; shift -= 8) described.push_back(static_cast<std::uint8_t>(length >> shift));
        described.insert(described.end(), text.begin(), text.end());
    };
    field("fprintd");
    field(*name);
    for (const auto& finger : *fingers) field(finger);
    return crypto::digest(crypto::DigestAlgorithm::sha256, described);
}

std::optional<Error> FprintdBiometrics::evaluate(const std::atomic<bool>& cancelled) const {
    const auto bus = sdbus::openSystemBus(kEvaluationTimeoutMicroseconds);
    if (!bus) return makeLAError(LAErrorBiometryNotAvailable);
    const auto reader = defaultReader(bus.get());
    if (!reader) return makeLAError(LAErrorBiometryNotAvailable);

    // Filled by onStatus through a raw pointer. It is declared before the slot, so it is destroyed
    // after it.
    std::optional<std::string> result;
    sd_bus_slot* rawSlot = nullptr;
    const auto onStatus = [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
        const char* text = nullptr;
        int done = 0;
        // Only a status marked as done ends the wait. One such as "verify-retry-scan" comes
        // without that mark and is passed over, so the user can try again within the same
        // verification.
        if (sd_bus_message_read(message, "sb", &text, &done) >= 0 && done && text) {
            *static_cast<std::optional<std::string>*>(userdata) = text;
        }
        return 0;
    };
    // The match is made before verification starts, so an answer that comes at once is not missed.
    if (sd_bus_match_signal(bus.get(), &rawSlot, nullptr, reader->c_str(), kFprintDevice, "VerifyStatus", onStatus,
                            &result) < 0) {
        return makeLAError(LAErrorAuthenticationFailed);
    }
    const sdbus::Slot slot(rawSlot);
    // fprintd verifies only for the client that has claimed the reader, and a claim shuts others
    // out. So each path after a successful claim has to reach Release.
    if (!callDevice(bus.get(), *reader, "Claim", "")) return makeLAError(LAErrorAuthenticationFailed);
    // "any" leaves it to fprintd which of the enrolled fingers to match.
    if (!callDevice(bus.get(), *reader, "VerifyStart", "any")) {
        callDevice(bus.get(), *reader, "Release");
        return makeLAError(LAErrorAuthenticationFailed);
    }
    const WaitEnd end = pumpUntil(
        bus.get(), [&] { return result.has_value(); }, cancelled);
    // Done for every ending before looking at which one it was, so that a cancelled wait also
    // stops the scan and gives the reader back. The results are ignored because the outcome is
    // already settled.
    callDevice(bus.get(), *reader, "VerifyStop");
    callDevice(bus.get(), *reader, "Release");

    if (end == WaitEnd::cancelled) return makeLAError(LAErrorUserCancel);
    if (end == WaitEnd::busBroke) return makeLAError(LAErrorAuthenticationFailed);
    // Only WaitEnd::finished is left here, and pumpUntil returns that only once result has a
    // value.
    if (*result == "verify-match") return std::nullopt;
    if (*result == "verify-disconnected") return makeLAError(LAErrorBiometryNotAvailable);
    return makeLAError(LAErrorAuthenticationFailed);  // no match, or the reader's own failure
}

std::optional<Error> PolkitOwnerAuthentication::canEvaluate() const {
    const auto bus = sdbus::openSystemBus(kQueryTimeoutMicroseconds);
    if (!bus) return makeLAError(LAErrorPasscodeNotSet);
    sdbus::ErrorHolder error;
    char* backend = nullptr;
    // The property's value is thrown away; reading it only shows whether polkit answers on the
    // bus.
    const int status = sd_bus_get_property_string(bus.get(), kPolkitService, kPolkitPath, kPolkitAuthority,
                                                  "BackendName", error.get(), &backend);
    free(backend);
    if (status < 0) return makeLAError(LAErrorPasscodeNotSet);
    return std::nullopt;
}

std::optional<Error> PolkitOwnerAuthentication::evaluate(const std::atomic<bool>& cancelled) const {
    const auto bus = sdbus::openSystemBus(kEvaluationTimeoutMicroseconds);
    if (!bus) return makeLAError(LAErrorPasscodeNotSet);

    // Shared by the whole process, so checks that run at the same time get different ids. The
    // first one in process 4242 is "quarnel-4242-1".
    static std::atomic<std::uint64_t> checks{0};
    const std::string cancellationId =
        "quarnel-" + std::to_string(::getpid()) + "-" + std::to_string(checks.fetch_add(1) + 1);
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &rawCall, kPolkitService, kPolkitPath, kPolkitAuthority,
                                       "CheckAuthorization") < 0) {
        return makeLAError(LAErrorAuthenticationFailed);
    }
    const sdbus::Message call(rawCall);
    // The arguments follow the signature: the subject's kind with 3 entries of key, variant type
    // and value, then the action, 0 detail entries, the flags and the cancellation id. They are
    // variadic, so each must have exactly the width its type letter names, hence the casts.
    if (sd_bus_message_append(call.get(), "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u",
                              static_cast<std::uint32_t>(::getpid()), "start-time", "t", processStartTime(), "uid", "i",
                              static_cast<std::int32_t>(::getuid()), kDeviceOwnerAction, 0, kAllowUserInteraction,
                              cancellationId.c_str()) < 0) {
        return makeLAError(LAErrorAuthenticationFailed);
    }
    PendingAnswer pending;
    sd_bus_slot* rawSlot = nullptr;
    // Sent without blocking, so that pumpUntil can watch the cancellation flag while the prompt is
    // open. The call has its own time-out of 300 s, as the 10 s given to the bus would be short
    // for typing a password.
    if (sd_bus_call_async(bus.get(), &rawSlot, call.get(), onAnswer, &pending, kOwnerPromptTimeoutMicroseconds) < 0) {
        return makeLAError(LAErrorPasscodeNotSet);
    }
    // Declared after pending and therefore destroyed first, while the address given to onAnswer is
    // still valid.
    const sdbus::Slot slot(rawSlot);
    const WaitEnd end = pumpUntil(
        bus.get(), [&] { return pending.answered; }, cancelled);
    if (end == WaitEnd::cancelled) {
        // Takes the agent's prompt down; the check's own answer no longer matters.
        sdbus::ErrorHolder error;
        // polkit finds the check by the caller's bus name and the id together, so the cancellation
        // goes over the same connection with the same id.
        sd_bus_message* rawReply = nullptr;
        (void)sd_bus_call_method(bus.get(), kPolkitService, kPolkitPath, kPolkitAuthority, "CancelCheckAuthorization",
                                 error.get(), &rawReply, "s", cancellationId.c_str());
        sd_bus_message_unref(rawReply);
        return makeLAError(LAErrorUserCancel);
    }
    if (end == WaitEnd::busBroke) return makeLAError(LAErrorAuthenticationFailed);
    // No reply means an error answer. An absent polkit gives the same code as in canEvaluate;
    // other names, a time-out among them, count as a failed authentication.
    if (!pending.reply) {
        if (pending.errorName == "org.freedesktop.PolicyKit1.Error.Cancelled") return makeLAError(LAErrorUserCancel);
        if (pending.errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            pending.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return makeLAError(LAErrorPasscodeNotSet);
        }
        return makeLAError(LAErrorAuthenticationFailed);
    }

    sd_bus_message* reply = pending.reply.get();
    // These are int and not bool because sd-bus writes a D-Bus boolean as an int.
    int authorized = 0;
    int challenge = 0;
    bool dismissed = false;
    // The answer is a struct of two booleans and a map of details. Entering a container gives 0
    // when there is none to enter, so 0 is refused along with the negative errors.
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "bba{ss}") <= 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0 ||
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{ss}") <= 0) {
        return makeLAError(LAErrorAuthenticationFailed);
    }
    const char* key = nullptr;
    const char* value = nullptr;
    // Ends at 0, the end of the map, or at a negative error. Key and value point into the reply,
    // which pending keeps alive.
    while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0) {
        if (key && value && std::string_view(key) == "polkit.dismissed" && std::string_view(value) == "true") {
            dismissed = true;
        }
    }
    // The authorization alone decides success; the dismissed detail only chooses between
    // "cancelled" and "failed" when it was refused.
    if (authorized) return std::nullopt;
    return makeLAError(dismissed ? LAErrorUserCancel : LAErrorAuthenticationFailed);
}

DesktopUserPresenceProvider::DesktopUserPresenceProvider(std::shared_ptr<const LidStateReader> lid)
    : fingerprints_(std::move(lid)) {}

// Reports a reader as soon as fprintd has a default one, whether or not fingers are enrolled. Each
// call asks over the bus again, so it can block for a moment.
LABiometryType DesktopUserPresenceProvider::biometryType() const {
    return fingerprints_.hasReader() ? LABiometryType::touchID : LABiometryType::none;
}

std::optional<Bytes> DesktopUserPresenceProvider::biometryDomainState() const {
    return fingerprints_.domainState();
}

std::optional<Error> DesktopUserPresenceProvider::canEvaluate(LAPolicy policy) const {
    // Each policy other than the biometrics one goes to polkit, here and in
    // evaluateUntilCancelled, so both must choose alike.
    return policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics ? fingerprints_.canEvaluate()
                                                                     : owner_.canEvaluate();
}

std::optional<Error> DesktopUserPresenceProvider::evaluate(LAPolicy policy, const std::string& localizedReason) {
    // Passed by reference to a call that returns only when its wait is over, so a local flag lives
    // long enough.
    const std::atomic<bool> never{false};
    return evaluateUntilCancelled(policy, localizedReason, never);
}

std::optional<Error> DesktopUserPresenceProvider::evaluateUntilCancelled(LAPolicy policy, const std::string&,
                                                                         const std::atomic<bool>& cancelled) {
    // fprintd and polkit's agent show their own prompts; the reason has nowhere to go.
    return policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics ? fingerprints_.evaluate(cancelled)
                                                                     : owner_.evaluate(cancelled);
}

}  // namespace platform
