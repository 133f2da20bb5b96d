#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorSettingsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MethodResponseModel.h"

namespace velk::sdk {

// The org's app-authenticator configuration: its authenticator, settings, supported methods and the
// endpoint at which devices enroll. Read once and turned into authenticator metadata; never kept.
struct PolicyAPIResponseModel {
    std::string authenticatorId;
    std::string key;
    std::optional<std::string> name;
    std::optional<AuthenticatorSettingsModel> settings;
    std::vector<MethodResponseModel> supportedMethods;
    std::string app_authenticator_enroll_endpoint;

    // "authenticatorId", "key", "supportedMethods" and "app_authenticator_enroll_endpoint" required;
    // "name" and "settings" optional; unknown members ignored. Throws platform::json::DecodingError.
    static PolicyAPIResponseModel fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
};

}  // namespace velk::sdk
