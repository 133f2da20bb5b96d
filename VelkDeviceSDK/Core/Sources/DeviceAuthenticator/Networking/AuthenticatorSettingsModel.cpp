#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorSettingsModel.h"

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserVerificationText.h"

namespace velk::sdk {

using Setting = AuthenticatorSettingsModel::UserVerificationSetting;

Setting Setting::fromText(std::string_view text) {
    switch (user_verification_text::match(text)) {
        case user_verification_text::Match::preferred:
            return Kind::preferred;
        case user_verification_text::Match::required:
            return Kind::required;
        case user_verification_text::Match::other:
            break;
    }
    return unknown(std::string(text));
}

std::string Setting::text() const {
    switch (kind_) {
        case Kind::preferred:
            return std::string(user_verification_text::kPreferred);
        case Kind::required:
            return std::string(user_verification_text::kRequired);
        case Kind::unknown:
            break;
    }
    return unknownText_;
}

Setting Setting::fromJson(const nlohmann::json& json, std::string_view what) {
    return fromText(platform::json::asString(json, what));
}

AuthenticatorSettingsModel AuthenticatorSettingsModel::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "settings");
    AuthenticatorSettingsModel settings;
    settings.appInstanceId = platform::json::optionalString(json, "appInstanceId");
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
