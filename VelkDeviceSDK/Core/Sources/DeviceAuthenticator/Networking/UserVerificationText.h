#pragma once

#include <string_view>

// How the org's user-verification texts are recognised. The metadata's setting and the policy's setting
// read the same texts the same way.
namespace velk::sdk::user_verification_text {

inline constexpr std::string_view kPreferred = "preferred";
inline constexpr std::string_view kRequired = "required";

enum class Match { preferred, required, other };

// Compares without regard to letter case ("REQUIRED" and "Required" are required); any other text,
// blanks included, is `other`.
Match match(std::string_view text);

}  // namespace velk::sdk::user_verification_text
