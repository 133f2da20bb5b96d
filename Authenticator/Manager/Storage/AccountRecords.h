#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

namespace quarnel {

// A notice shown next to an account about its user verification.
enum class WarningSign { requiredUVNotEnabled, preferredUVNotEnabled, requiredUVNotSupported };

const char* toString(WarningSign sign);
// The exact text of a sign; any other text is none.
std::optional<WarningSign> warningSignFromString(std::string_view text);

// The application's record of an account's user, kept as one JSON object whose keys are the field names.
//
// decode() is strict: a missing or mistyped required field, or a warning sign it does not know, throws
// platform::json::DecodingError naming the member. Unknown keys are ignored; null reads as absent.
struct User {
    bool isEncrypted = true;
    std::int64_t version = 1;
    std::string userId;
    std::string userName;
    std::string userEmail;
    bool usesVanityOrg = false;
    bool hasUserVerificationKey = false;
    std::optional<std::vector<WarningSign>> currentWarningSigns;
    std::optional<std::vector<WarningSign>> ignoredWarningSigns;
    std::optional<std::string> enrollmentURL;

    // Compact JSON in field order, absent optionals left out, "/" written as "\/".
    std::string encode() const;
    static User decode(std::string_view json);

    bool operator==(const User&) const = default;
};

// The application's record of an org, kept like User. "orgLogo" is Base64 text in JSON and
// "uvSettingLastFetchTime" a number of seconds since 2001-01-01 00:00:00 UTC.
struct Org {
    bool isEncrypted = true;
    std::int64_t version = 1;
    std::string orgId;
    std::string orgHost;
    platform::Bytes orgLogo;
    std::string vanityOrgHost;
    std::optional<velk::sdk::UserVerificationPolicySetting> uvSetting;
    std::optional<platform::Date> uvSettingLastFetchTime;
    std::optional<std::string> defaultAccountUserId;

    std::string encode() const;
    static Org decode(std::string_view json);

    bool operator==(const Org&) const = default;
};

// The identity a browser sign-in yields. Not stored.
struct UserInfo {
    std::string name;
    std::string email;
    std::string orgId;
    std::string userId;

    bool operator==(const UserInfo&) const = default;
};

}  // namespace quarnel
