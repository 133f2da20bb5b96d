#pragma once

#include <string>
#include <utility>
#include <variant>

#include "Platform/Bytes.h"

namespace velk::sdk {

// The device's push-notification token: raw bytes, a text, or none.
class DeviceToken {
public:
    enum class Kind { tokenData, tokenString, empty };

    static DeviceToken tokenData(platform::Bytes data) { return DeviceToken(std::move(data)); }
    static DeviceToken tokenString(std::string text) { return DeviceToken(std::move(text)); }
    static DeviceToken empty() { return DeviceToken(std::monostate{}); }

    Kind kind() const;
    // The payload of tokenData / tokenString; null for the other cases.
    const platform::Bytes* data() const { return std::get_if<platform::Bytes>(&payload_); }
    const std::string* string() const { return std::get_if<std::string>(&payload_); }

    // The token as a request carries it: bytes as lower-case hex, two digits per byte in order; text
    // unchanged; empty as the empty text.
    std::string pushTokenText() const;

    bool operator==(const DeviceToken&) const = default;

private:
    using Payload = std::variant<std::monostate, platform::Bytes, std::string>;
    explicit DeviceToken(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

}  // namespace velk::sdk
