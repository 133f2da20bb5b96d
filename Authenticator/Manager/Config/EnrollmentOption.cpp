/*
 * Converts the administrator's enrollment choice between text and enum through one table, so both
 * directions use the same spellings.
 */
#include "Authenticator/Manager/Config/EnrollmentOption.h"

#include <algorithm>
#include <cctype>

#include "Authenticator/Utils/RawValueTable.h"

namespace quarnel {

namespace {

// notSpecified has no row, so the text "notSpecified" finds no match here.
constexpr RawValueTable<EnrollmentOption, 4> kEnrollmentOptionRawValues({{
    {EnrollmentOption::disabled, "Disabled"},
    {EnrollmentOption::enabled, "Enabled"},
    {EnrollmentOption::silentEnrollmentDisabled, "SilentEnrollmentDisabled"},
    {EnrollmentOption::silentEnrollmentEnabled, "SilentEnrollmentEnabled"},
}});

// Texts of different length are unequal. The unsigned char parameters matter: std::tolower is
// undefined for negative values other than EOF, which a plain char may hold.
bool equalIgnoringCase(std::string_view first, std::string_view second) {
    return std::ranges::equal(first, second,
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

const char* rawValue(EnrollmentOption option) {
    // Answered before the lookup because the table lacks this option.
    return option == EnrollmentOption::notSpecified ? "notSpecified" : kEnrollmentOptionRawValues.rawValue(option);
}

EnrollmentOption enrollmentOptionFromText(std::string_view text) {
    // "notSpecified" itself is no choice: it is what every other text reads as.
    const auto option =
        kEnrollmentOptionRawValues.find([text](std::string_view raw) { return equalIgnoringCase(text, raw); });
    // "silentenrollmentENABLED" gives silentEnrollmentEnabled; "yes" or an empty text gives
    // notSpecified.
    return option.value_or(EnrollmentOption::notSpecified);
}

}  // namespace quarnel
