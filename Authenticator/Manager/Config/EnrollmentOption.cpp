#include "Authenticator/Manager/Config/EnrollmentOption.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quarnel {

namespace {

constexpr std::array<std::pair<EnrollmentOption, const char*>, 5> kRawValues{{
    {EnrollmentOption::disabled, "Disabled"},
    {EnrollmentOption::enabled, "Enabled"},
    {EnrollmentOption::silentEnrollmentDisabled, "SilentEnrollmentDisabled"},
    {EnrollmentOption::silentEnrollmentEnabled, "SilentEnrollmentEnabled"},
    {EnrollmentOption::notSpecified, "notSpecified"},
}};

bool equalIgnoringCase(std::string_view first, std::string_view second) {
    return std::ranges::equal(first, second,
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

const char* rawValue(EnrollmentOption option) {
    for (const auto& [value, text] : kRawValues) {
        if (value == option) {
            return text;
        }
    }
    return "";
}

EnrollmentOption enrollmentOptionFromText(std::string_view text) {
    for (const auto& [value, name] : kRawValues) {
        if (value != EnrollmentOption::notSpecified && equalIgnoringCase(text, name)) {
            return value;
        }
    }
    return EnrollmentOption::notSpecified;
}

}  // namespace quarnel
