/*
 * Builds the claims of the device's sign-in answer, writes them as JSON, and renders a log form of
 * them. The constructor moves its arguments into place and leaves the registered claims to the
 * base class. Encoding runs the base class first and then appends this class's members in a fixed
 * order. The log form runs that same encoding, parses the result, and rebuilds it from two name
 * lists: one picks and orders the payload members, the other decides which device signals keep
 * their values.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkDeviceBindJWTPayload.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"

namespace velk::sdk {
namespace {

using OrderedJson = platform::json::OrderedJson;

// Device-signal members that say what kind of device answered; every other member identifies this one device.
constexpr std::array<std::string_view, 12> kLoggableSignals{"platform",
                                                            "manufacturer",
                                                            "model",
                                                            "osVersion",
                                                            "secureHardwarePresent",
                                                            "deviceAttestation",
                                                            "diskEncryptionType",
                                                            "screenLockType",
                                                            "clientInstanceBundleId",
                                                            "clientInstanceDeviceSdkVersion",
                                                            "clientInstanceId",
                                                            "clientInstanceVersion"};

// The members in the order they are written.
constexpr std::array<std::string_view, 16> kPayloadMembers{"iss",          "aud",
                                                           "sub",          "iat",
                                                           "exp",          "nbf",
                                                           "jti",          "tx",
                                                           "amr",          "deviceSignals",
                                                           "nonce",        "methodEnrollmentId",
                                                           "keyType",      "challengeResponseContext",
                                                           "integrations", "signalProviders"};

// Names are compared exactly, case included, so a signal that is not in the list, such as one
// newly added to the model, is redacted until someone lists it.
bool isLoggableSignal(std::string_view name) {
    for (const auto candidate : kLoggableSignals) {
        if (candidate == name) return true;
    }
    return false;
}

// Keeps absent and empty apart: no value becomes JSON null, while a present but empty list still
// goes through `write` and comes out as an empty array.
template <typename T, typename Write>
OrderedJson orNull(const std::optional<T>& value, Write write) {
    return value ? write(*value) : OrderedJson(nullptr);
}

OrderedJson recordsJson(const VelkDeviceBindJWTPayload::Records& records) {
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) array.push_back(record.toJson());
    return array;
}

}  // namespace

// The clock is used only by the base class and is not kept, so the time claims are settled here
// and do not depend on when the payload is encoded.
VelkDeviceBindJWTPayload::VelkDeviceBindJWTPayload(
    std::string iss, std::string aud, std::string sub, std::optional<std::string> tx, std::vector<std::string> amr,
    DeviceSignalsModel deviceSignals, std::string nonce, std::optional<std::string> methodEnrollmentId,
    std::optional<std::string> keyType, std::optional<Context> challengeResponseContext,
    std::optional<Records> integrations, std::optional<Records> signalProviders, const platform::Clock& clock)
    : VelkJWTPayload(std::move(iss), std::move(aud), std::move(sub), clock),
      tx_(std::move(tx)),
      amr_(std::move(amr)),
      deviceSignals_(std::move(deviceSignals)),
      nonce_(std::move(nonce)),
      methodEnrollmentId_(std::move(methodEnrollmentId)),
      keyType_(std::move(keyType)),
      challengeResponseContext_(std::move(challengeResponseContext)),
      integrations_(std::move(integrations)),
      signalProviders_(std::move(signalProviders)) {}

void VelkDeviceBindJWTPayload::encode(JSONMembers& members) const {
    VelkJWTPayload::encode(members);
    members.textOrNull("tx", tx_);
    members.value("amr", OrderedJson(amr_));
    members.object("deviceSignals", [this](JSONMembers& signals) { deviceSignals_.encode(signals); });
    members.text("nonce", nonce_);
    members.textOrNull("methodEnrollmentId", methodEnrollmentId_);
    members.textOrNull("keyType", keyType_);
    // Only a missing context is written as null; a present but empty map gives an empty object.
    // The names come out sorted, because std::map iterates in key order.
    if (challengeResponseContext_) {
        members.object("challengeResponseContext", [this](JSONMembers& context) {
            for (const auto& [name, text] : *challengeResponseContext_) context.text(name, text);
        });
    } else {
        members.value("challengeResponseContext", nullptr);
    }
    members.value("integrations", orNull(integrations_, recordsJson));
    members.value("signalProviders", orNull(signalProviders_, recordsJson));
}

std::string VelkDeviceBindJWTPayload::description() const {
    try {
        // Through the encoder the token is signed with, then read back, so the log shows what was signed.
        auto json = platform::json::parse(platform::stringFromBytes(JSONEncoder().encode(*this)));
        // Copying by the list restores the written order whatever order the parsed object keeps,
        // and drops names outside the list. A member added to encode() therefore stays out of the
        // log until it is also added to kPayloadMembers.
        OrderedJson rendered = OrderedJson::object();
        for (const auto name : kPayloadMembers) {
            if (auto member = json.find(std::string(name)); member != json.end()) rendered[std::string(name)] = *member;
        }
        if (auto signals = rendered.find("deviceSignals"); signals != rendered.end() && signals->is_object()) {
            for (auto& [key, value] : signals->items()) {
                // The whole value is replaced, whatever its JSON type, while the key stays
                // visible. A "model" signal keeps its text, but a nested object under an unlisted
                // name collapses to the marker.
                if (!isLoggableSignal(key)) value = "<REDACTED>";
            }
        }
        return rendered.dump(2);
    } catch (const std::exception&) {
        // Encoding, parsing and dumping can all throw; the fixed text carries no payload data and
        // keeps a log call from failing its caller.
        return "VelkDeviceBindJWTPayload<REDACTED>";
    }
}

}  // namespace velk::sdk
