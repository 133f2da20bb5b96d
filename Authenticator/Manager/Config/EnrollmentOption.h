#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The administrator's choice of inline enrollment. Read without regard to letter case; any other text is
// notSpecified. Compared by raw value.
enum class EnrollmentOption { disabled, enabled, silentEnrollmentDisabled, silentEnrollmentEnabled, notSpecified };

// "Disabled", "Enabled", "SilentEnrollmentDisabled", "SilentEnrollmentEnabled", "notSpecified".
const char* rawValue(EnrollmentOption option);
EnrollmentOption enrollmentOptionFromText(std::string_view text);

}  // namespace quarnel
