#pragma once

#include <string_view>

namespace velk::sdk {

// What a challenge says about user mediation. The texts are "NONE", "OPTIONAL", "REQUIRED" and, unlike
// the others, a lower-case "unknown".
enum class _UserMediationType { none, optional, required, unknown };

// Exactly "NONE", "OPTIONAL" or "REQUIRED" give their case; every other text (lower case included) gives
// unknown. Never fails.
_UserMediationType userMediationTypeFromRawValue(std::string_view text);
const char* rawValue(_UserMediationType type);

}  // namespace velk::sdk
