#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace velk::sdk {

// An org's user-verification setting: what the org's metadata carries and what the rest of the system sees
// of the stored policy. Read from text without regard to letter case; any other text is unknown and keeps
// the text exactly as it came.
class UserVerificationPolicySetting {
public:
    enum class Kind { unknown, preferred, required };

    UserVerificationPolicySetting(Kind kind) : kind_(kind) {}
    static UserVerificationPolicySetting unknown(std::string text) {
        return UserVerificationPolicySetting(Kind::unknown, std::move(text));
    }
    // "preferred" and "required" in any letter case give those cases; any other text is unknown.
    static UserVerificationPolicySetting fromText(std::string_view text);

    Kind kind() const { return kind_; }
    // "preferred", "required", or the unknown setting's own text.
    std::string text() const;

    // One JSON string, the text form; anything else throws platform::json::DecodingError naming `what`.
    static UserVerificationPolicySetting fromJson(const nlohmann::json& json,
                                                  std::string_view what = "user-verification setting");
    nlohmann::ordered_json toJson() const { return text(); }

    // Same case; unknown settings compare their texts exactly.
    bool operator==(const UserVerificationPolicySetting&) const = default;

private:
    UserVerificationPolicySetting(Kind kind, std::string text) : kind_(kind), unknownText_(std::move(text)) {}

    Kind kind_;
    std::string unknownText_;
};

}  // namespace velk::sdk
