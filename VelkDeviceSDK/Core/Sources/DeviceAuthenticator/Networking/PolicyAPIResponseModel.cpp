/*
 * Converts an org's app-authenticator configuration between JSON and its model, handing the nested
 * settings and each supported method to their own models' fromJson and toJson, so that a decoding
 * error in a nested part ends the whole read.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/PolicyAPIResponseModel.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

PolicyAPIResponseModel PolicyAPIResponseModel::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "configuration");
    PolicyAPIResponseModel model;
    model.authenticatorId = platform::json::requireString(json, "authenticatorId");
    model.key = platform::json::requireString(json, "key");
    model.name = platform::json::optionalString(json, "name");
    // Settings stay unset when the member is absent, but a present one must decode: an error
    // thrown by the nested model is not caught here.
    if (auto value = coding::optionalMember(json, "settings")) {
        model.settings = coding::within("settings", [&] { return AuthenticatorSettingsModel::fromJson(*value); });
    }
    model.supportedMethods = coding::decodeElements(platform::json::requireArray(json, "supportedMethods"),
                                                    "supportedMethods", MethodResponseModel::fromJson);
    model.app_authenticator_enroll_endpoint = platform::json::requireString(json, "app_authenticator_enroll_endpoint");
    return model;
}

nlohmann::ordered_json PolicyAPIResponseModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["authenticatorId"] = authenticatorId;
    json["key"] = key;
    if (name) json["name"] = *name;
    if (settings) json["settings"] = settings->toJson();
    // The array is written even with no methods, as [], because fromJson requires the member; name
    // and settings are left out when unset, which fromJson accepts.
    nlohmann::ordered_json methods = nlohmann::ordered_json::array();
    for (const auto& method : supportedMethods) methods.push_back(method.toJson());
    json["supportedMethods"] = std::move(methods);
    json["app_authenticator_enroll_endpoint"] = app_authenticator_enroll_endpoint;
    return json;
}

}  // namespace velk::sdk
