/*
 * Reads and writes an authenticator's settings object. No member is required, so {} decodes to a
 * model with nothing set, and that model is written back as {}.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorSettingsModel.h"

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

AuthenticatorSettingsModel AuthenticatorSettingsModel::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "settings");
    AuthenticatorSettingsModel settings;
    settings.appInstanceId = platform::json::optionalString(json, "appInstanceId");
    // Missing and null stop here, so the setting's own decoder runs on a present value and is
    // given the member's name along with it.
    if (auto value = coding::optionalMember(json, "userVerification")) {
        settings.userVerification = UserVerificationSetting::fromJson(*value, "member \"userVerification\"");
    }
    settings.oauthClientId = platform::json::optionalString(json, "oauthClientId");
    return settings;
}

nlohmann::ordered_json AuthenticatorSettingsModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (appInstanceId) json["appInstanceId"] = *appInstanceId;
    if (userVerification) json["userVerification"] = userVerification->text();
    if (oauthClientId) json["oauthClientId"] = *oauthClientId;
    return json;
}

}  // namespace velk::sdk
