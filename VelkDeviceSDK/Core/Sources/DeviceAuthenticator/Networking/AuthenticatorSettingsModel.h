#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

namespace velk::sdk {

// The settings of an org's authenticator.
struct AuthenticatorSettingsModel {
    // The org's user-verification requirement, read as the policy's setting is.
    using UserVerificationSetting = UserVerificationPolicySetting;

    std::optional<std::string> appInstanceId;
    std::optional<UserVerificationSetting> userVerification;
    std::optional<std::string> oauthClientId;

    // Every member is optional: missing and null are absent, unknown members are ignored; a member of
    // the wrong kind throws platform::json::DecodingError.
    static AuthenticatorSettingsModel fromJson(const nlohmann::json& json);
    // Absent members are left out.
    nlohmann::ordered_json toJson() const;
};

}  // namespace velk::sdk
