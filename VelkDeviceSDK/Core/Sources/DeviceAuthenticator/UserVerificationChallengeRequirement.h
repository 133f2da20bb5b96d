#pragma once

#include <string_view>

namespace velk::sdk {

// What a challenge asks of user verification.
enum class UserVerificationChallengeRequirement { none, discouraged, preferred, required, unknown };

// Parses the upper-case wire forms "NONE", "DISCOURAGED", "PREFERRED", "REQUIRED" exactly; every other
// text, the lower-case raw values included, gives unknown. Never fails.
UserVerificationChallengeRequirement userVerificationChallengeRequirementFromRawValue(std::string_view text);
// The lower-case raw value: "none", "discouraged", "preferred", "required", "unknown".
const char* rawValue(UserVerificationChallengeRequirement requirement);

}  // namespace velk::sdk
