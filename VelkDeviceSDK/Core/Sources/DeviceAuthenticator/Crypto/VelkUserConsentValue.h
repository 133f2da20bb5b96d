#pragma once

#include <optional>
#include <string_view>

namespace velk::sdk {

// The user's answer to a sign-in, as the response token reports it.
enum class VelkUserConsentValue { approved, denied, approvedUserVerification, cancelledUserVerification, none };

// "APPROVED_CONSENT_PROMPT", "DENIED_CONSENT_PROMPT", "APPROVED_USER_VERIFICATION", "CANCELLED_USER_VERIFICATION",
// "NONE".
const char* rawValue(VelkUserConsentValue value);
// Exact match against the texts above; anything else gives no value.
std::optional<VelkUserConsentValue> userConsentValueFromRawValue(std::string_view text);

}  // namespace velk::sdk
