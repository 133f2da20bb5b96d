#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velk::sdk {

// The settings of an org's authenticator.
struct AuthenticatorSettingsModel {
    // The org's user-verification requirement. It travels as one string, matched without regard to
    // letter case; a text that is neither "preferred" nor "required" is kept exactly as it came.
    class UserVerificationSetting {
    public:
        enum class Kind { unknown, preferred, required };

        UserVerificationSetting(Kind kind) : kind_(kind) {}
        static UserVerificationSetting unknown(std::string text) {
            return UserVerificationSetting(Kind::unknown, std::move(text));
        }
        // "preferred" and "required" in any letter case give those cases; any other text is unknown.
        static UserVerificationSetting fromText(std::string_view text);

        Kind kind() const { return kind_; }
        // "preferred", "required", or the text of an unknown setting.
        std::string text() const;

        // A JSON string; anything else throws platform::json::DecodingError naming `what`.
        static UserVerificationSetting fromJson(const nlohmann::json& json, std::string_view what = "userVerification");

        // Same case; unknown settings compare their texts exactly.
        bool operator==(const UserVerificationSetting&) const = default;

    private:
        UserVerificationSetting(Kind kind, std::string text) : kind_(kind), unknownText_(std::move(text)) {}

        Kind kind_;
        std::string unknownText_;
    };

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
