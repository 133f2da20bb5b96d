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

_PluginSignalError::_PluginSignalError(std::string name, std::string error, std::optional<std::int64_t> errorCode)
    : name(std::move(name)), error(std::move(error)), errorCode(errorCode) {}

_PluginSignalError _PluginSignalError::base64Encoded(std::string name,
                                                     std::optional<_DeviceChallengeTokenConfiguration> configuration,
                                                     const std::string& error, std::optional<std::int64_t> errorCode) {
    _PluginSignalError record(std::move(name), platform::encoding::base64Encode(platform::bytesFromString(error)),
                              errorCode);
    record.configuration = std::move(configuration);
    return record;
}

platform::json::OrderedJson _PluginSignalError::toJson() const {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    json["name"] = name;
    if (configuration) json["configuration"] = configuration->toJson();
    json["error"] = error;
    if (errorCode) json["errorCode"] = *errorCode;
    return json;
}

const std::string& _IntegrationData::name() const {
    return std::visit([](const auto& record) -> const std::string& { return record.name; }, value_);
}

platform::json::OrderedJson _IntegrationData::toJson() const {
    return std::visit([](const auto& record) { return record.toJson(); }, value_);
}

}  // namespace velk::sdk
