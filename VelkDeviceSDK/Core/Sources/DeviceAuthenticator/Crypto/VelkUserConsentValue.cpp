/*
 * Translates consent values to their token texts and back. Both directions search one table, so
 * they cannot drift apart.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkUserConsentValue.h"

#include <array>
#include <utility>

namespace velk::sdk {
namespace {

// A new enumerator needs a row here and a larger array size; without a row it would be reported as
// "NONE".
constexpr std::array<std::pair<VelkUserConsentValue, const char*>, 5> kTexts{{
    {VelkUserConsentValue::approved, "APPROVED_CONSENT_PROMPT"},
    {VelkUserConsentValue::denied, "DENIED_CONSENT_PROMPT"},
    {VelkUserConsentValue::approvedUserVerification, "APPROVED_USER_VERIFICATION"},
    {VelkUserConsentValue::cancelledUserVerification, "CANCELLED_USER_VERIFICATION"},
    {VelkUserConsentValue::none, "NONE"},
}};

}  // namespace

const char* rawValue(VelkUserConsentValue value) {
    for (const auto& [candidate, text] : kTexts) {
        if (candidate == value) return text;
    }
    // Reached only for a value without a row in the table.
    return "NONE";
}

std::optional<VelkUserConsentValue> userConsentValueFromRawValue(std::string_view text) {
    for (const auto& [value, candidate] : kTexts) {
        if (text == candidate) return value;
    }
    return std::nullopt;
}

}  // namespace velk::sdk
