#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"

namespace velk::sdk {

// An org's authenticator policy as the device keeps it: the downloaded authenticator metadata, the
// methods the org offers and its user-verification setting. Immutable once made. The JSON form is a
// stored format.
class AuthenticatorPolicy : public QuarnelAuthenticatorPolicyProtocol {
public:
    using UserVerificationSetting = AuthenticatorSettingsModel::UserVerificationSetting;

    // Without a setting, the metadata's own (absent when it has none); without a list of methods, the type
    // of every method in the metadata, in order, whatever its status.
    explicit AuthenticatorPolicy(AuthenticatorMetaDataModel metadata,
                                 std::optional<UserVerificationSetting> userVerification = std::nullopt,
                                 std::optional<std::vector<AuthenticatorMethod>> methods = std::nullopt);

    // Reads a stored policy. "metadata" is required; a "methods" or "_userVerification" that is missing,
    // null or malformed falls back to what the metadata gives, as the constructor does. Throws
    // platform::json::DecodingError when the metadata does not decode.
    static std::shared_ptr<AuthenticatorPolicy> fromJson(const nlohmann::json& json);
    // "metadata", "_userVerification" (only when present), "methods".
    nlohmann::ordered_json toJson() const;

    const AuthenticatorMetaDataModel& metadata() const { return metadata_; }
    const std::vector<AuthenticatorMethod>& methods() const { return methods_; }
    // The setting as downloaded; absent when the org gave none.
    const std::optional<UserVerificationSetting>& _userVerification() const { return userVerification_; }

    UserVerificationPolicySetting userVerification() const override;
    bool hasMethod(MethodType type) const override;
    bool isMethodActive(MethodType type) const override;

private:
    const AuthenticatorMetaDataModel metadata_;
    const std::vector<AuthenticatorMethod> methods_;
    const std::optional<UserVerificationSetting> userVerification_;
};

}  // namespace velk::sdk
