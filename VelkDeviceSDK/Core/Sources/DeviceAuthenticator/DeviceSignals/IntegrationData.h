#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Json.h"

namespace velk::sdk {

// What a signal plug-in delivers: its kind as configured (letter case kept) and the format of its signal.
struct _DeviceChallengeTokenConfiguration {
    std::string type;
    std::string format;

    // {"type", "format"}, both always written.
    platform::json::OrderedJson toJson() const;
    bool operator==(const _DeviceChallengeTokenConfiguration&) const = default;
};

// A signal collected by a plug-in.
struct _PluginSignalData {
    std::string name;
    _DeviceChallengeTokenConfiguration configuration;
    // The Base64 of what the integration wrote.
    std::string signal;
    // Whole seconds since 1970.
    std::int64_t timeCollected = 0;

    // {"name", "configuration", "signal", "timeCollected"}, all always written.
    platform::json::OrderedJson toJson() const;
    bool operator==(const _PluginSignalData&) const = default;
};

// A plug-in that could not deliver. The error text reaches the org as it is stored here.
struct _PluginSignalError {
    // Stores the text unchanged; no configuration.
    _PluginSignalError(std::string integrationName, std::string errorText,
                       std::optional<std::int64_t> code = std::nullopt);
    // Stores the Base64 of the text's UTF-8 bytes in place of the text.
    static _PluginSignalError base64Encoded(std::string integrationName,
                                            std::optional<_DeviceChallengeTokenConfiguration> delivered,
                                            const std::string& errorText,
                                            std::optional<std::int64_t> code = std::nullopt);

    std::string name;
    std::optional<_DeviceChallengeTokenConfiguration> configuration;
    std::string error;
    std::optional<std::int64_t> errorCode;

    // {"name", "configuration"?, "error", "errorCode"?}: the optional members only when present.
    platform::json::OrderedJson toJson() const;
    bool operator==(const _PluginSignalError&) const = default;
};

// One answer of the signals manager: a signal or an error. Its JSON form is the payload's own object, with no
// wrapper; readers tell the two apart by the "signal" or "error" member.
class _IntegrationData {
public:
    static _IntegrationData signal(_PluginSignalData data) { return _IntegrationData(std::move(data)); }
    static _IntegrationData error(_PluginSignalError error) { return _IntegrationData(std::move(error)); }

    // The payload of the case, or null for the other case.
    const _PluginSignalData* signalData() const { return std::get_if<_PluginSignalData>(&value_); }
    const _PluginSignalError* errorData() const { return std::get_if<_PluginSignalError>(&value_); }
    // The integration's name, whichever the case.
    const std::string& name() const;

    platform::json::OrderedJson toJson() const;
    bool operator==(const _IntegrationData&) const = default;

private:
    explicit _IntegrationData(std::variant<_PluginSignalData, _PluginSignalError> value) : value_(std::move(value)) {}

    std::variant<_PluginSignalData, _PluginSignalError> value_;
};

}  // namespace velk::sdk
