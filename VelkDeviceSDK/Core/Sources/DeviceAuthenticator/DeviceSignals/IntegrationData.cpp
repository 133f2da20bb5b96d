/*
 * Turns what a plug-in delivered, a signal or an error, into the JSON object sent on.
 * _IntegrationData holds one of the two records in a variant, and its name() and toJson() visit
 * whichever is there. Both record types must therefore keep a `name` member and a `toJson()`
 * method, or the visits stop compiling.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"

#include "Platform/Bytes.h"
#include "Platform/Encoding.h"

namespace velk::sdk {

platform::json::OrderedJson _DeviceChallengeTokenConfiguration::toJson() const {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    json["type"] = type;
    json["format"] = format;
    return json;
}

platform::json::OrderedJson _PluginSignalData::toJson() const {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    json["name"] = name;
    json["configuration"] = configuration.toJson();
    json["signal"] = signal;
    json["timeCollected"] = timeCollected;
    return json;
}

_PluginSignalError::_PluginSignalError(std::string integrationName, std::string errorText,
                                       std::optional<std::int64_t> code)
    : name(std::move(integrationName)), error(std::move(errorText)), errorCode(code) {}

_PluginSignalError _PluginSignalError::base64Encoded(std::string integrationName,
                                                     std::optional<_DeviceChallengeTokenConfiguration> delivered,
                                                     const std::string& errorText, std::optional<std::int64_t> code) {
    // The encoding happens here, before the constructor stores its argument unchanged, so callers
    // pass plain text: "abc" is stored as "YWJj", and text that is already Base64 would be encoded
    // twice.
    _PluginSignalError record(std::move(integrationName),
                              platform::encoding::base64Encode(platform::bytesFromString(errorText)), code);
    record.configuration = std::move(delivered);
    return record;
}

platform::json::OrderedJson _PluginSignalError::toJson() const {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    json["name"] = name;
    if (configuration) json["configuration"] = configuration->toJson();
    json["error"] = error;
    // Tests for presence, not for the number, so an error code of 0 is still written.
    if (errorCode) json["errorCode"] = *errorCode;
    return json;
}

const std::string& _IntegrationData::name() const {
    // The spelled-out reference return type matters: with a deduced type the lambda would return a
    // copy, and name() would hand out a reference to a destroyed temporary.
    return std::visit([](const auto& record) -> const std::string& { return record.name; }, value_);
}

platform::json::OrderedJson _IntegrationData::toJson() const {
    return std::visit([](const auto& record) { return record.toJson(); }, value_);
}

}  // namespace velk::sdk
