#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserVerificationText.h"

namespace velk::sdk {

UserVerificationPolicySetting UserVerificationPolicySetting::fromText(std::string_view text) {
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

std::string UserVerificationPolicySetting::text() const {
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

UserVerificationPolicySetting UserVerificationPolicySetting::fromJson(const nlohmann::json& json) {
    return fromText(platform::json::asString(json, "user-verification setting"));
}

}  // namespace velk::sdk
