/*
 * Converts user and org records to JSON text and back. Encoding writes the required fields first
 * and then whichever optionals are set; decoding parses the text, insists on an object and reads
 * the members by the same names. Any failure throws before a record is returned, so callers never
 * see one half filled. The key names and warning-sign texts are the stored format: changing one on
 * both sides makes records already written unreadable or drops the optional field.
 */
#include "Authenticator/Manager/Storage/AccountRecords.h"

#include <utility>

#include "Authenticator/Utils/RawValueTable.h"
#include "Platform/Encoding.h"
#include "Platform/Json.h"

namespace quarnel {

namespace {

namespace json = platform::json;

// These texts are stored in records. A sign that is renamed or removed here makes each record that
// holds the old text fail to decode as a whole.
constexpr RawValueTable<WarningSign, 3> kWarningSignTexts({{
    {WarningSign::requiredUVNotEnabled, "requiredUVNotEnabled"},
    {WarningSign::preferredUVNotEnabled, "preferredUVNotEnabled"},
    {WarningSign::requiredUVNotSupported, "requiredUVNotSupported"},
}});

json::OrderedJson encodeSigns(const std::vector<WarningSign>& signs) {
    auto array = json::OrderedJson::array();
    for (const auto sign : signs) {
        array.push_back(toString(sign));
    }
    return array;
}

// Keeps a missing list apart from an empty one: no key gives none, [] gives an empty vector. Order
// and duplicates stay as stored.
std::optional<std::vector<WarningSign>> decodeSigns(const json::Json& object, std::string_view key) {
    const auto* array = json::optionalArray(object, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<WarningSign> signs;
    for (const auto& element : *array) {
        const auto text = json::asString(element, key);
        const auto sign = warningSignFromString(text);
        if (!sign) {
            // An unknown sign fails the record instead of being skipped, so a later save cannot
            // silently drop it from the list.
            throw json::DecodingError(std::string(key) + ": unknown warning sign");
        }
        signs.push_back(*sign);
    }
    return signs;
}

// A record is one JSON object; anything else is unreadable.
json::Json parseObject(std::string_view text) {
    auto object = json::parse(text);
    if (!object.is_object()) {
        throw json::DecodingError("record: not a JSON object");
    }
    return object;
}

}  // namespace

const char* toString(WarningSign sign) {
    return kWarningSignTexts.rawValue(sign);
}

std::optional<WarningSign> warningSignFromString(std::string_view text) {
    return kWarningSignTexts.fromRawValue(text);
}

std::string User::encode() const {
    // The ordered JSON type keeps keys in the order they are assigned, so moving a line below
    // changes the text written.
    json::OrderedJson object;
    object["isEncrypted"] = isEncrypted;
    object["version"] = version;
    object["userId"] = userId;
    object["userName"] = userName;
    object["userEmail"] = userEmail;
    object["usesVanityOrg"] = usesVanityOrg;
    object["hasUserVerificationKey"] = hasUserVerificationKey;
    // Tests whether the list is set, not whether it has entries: an empty list is written as []
    // and reads back as an empty list, not as none.
    if (currentWarningSigns) {
        object["currentWarningSigns"] = encodeSigns(*currentWarningSigns);
    }
    if (ignoredWarningSigns) {
        object["ignoredWarningSigns"] = encodeSigns(*ignoredWarningSigns);
    }
    if (enrollmentURL) {
        object["enrollmentURL"] = *enrollmentURL;
    }
    return json::writeEscapingSlashes(object);
}

User User::decode(std::string_view text) {
    const auto object = parseObject(text);
    User user;
    user.isEncrypted = json::requireBool(object, "isEncrypted");
    // The version is read but not compared with anything, so a record with any 64-bit number here
    // is accepted. A changed layout would need its own check.
    user.version = json::requireInt64(object, "version");
    user.userId = json::requireString(object, "userId");
    user.userName = json::requireString(object, "userName");
    user.userEmail = json::requireString(object, "userEmail");
    user.usesVanityOrg = json::requireBool(object, "usesVanityOrg");
    user.hasUserVerificationKey = json::requireBool(object, "hasUserVerificationKey");
    user.currentWarningSigns = decodeSigns(object, "currentWarningSigns");
    user.ignoredWarningSigns = decodeSigns(object, "ignoredWarningSigns");
    user.enrollmentURL = json::optionalString(object, "enrollmentURL");
    return user;
}

std::string Org::encode() const {
    json::OrderedJson object;
    object["isEncrypted"] = isEncrypted;
    object["version"] = version;
    object["orgId"] = orgId;
    object["orgHost"] = orgHost;
    // JSON strings hold text, not raw bytes, so the logo travels as Base64, which takes about a
    // third more room: 3 bytes become 4 characters.
    object["orgLogo"] = platform::encoding::base64Encode(orgLogo);
    object["vanityOrgHost"] = vanityOrgHost;
    if (uvSetting) {
        object["uvSetting"] = uvSetting->text();
    }
    if (uvSettingLastFetchTime) {
        // Counted from the 2001 reference date, not from 1970: 86400 stands for 2001-01-02
        // 00:00:00 UTC. Decoding must use the matching factory, or times shift by 31 years.
        object["uvSettingLastFetchTime"] = uvSettingLastFetchTime->timeIntervalSinceReferenceDate();
    }
    if (defaultAccountUserId) {
        object["defaultAccountUserId"] = *defaultAccountUserId;
    }
    return json::writeEscapingSlashes(object);
}

Org Org::decode(std::string_view text) {
    const auto object = parseObject(text);
    Org org;
    org.isEncrypted = json::requireBool(object, "isEncrypted");
    org.version = json::requireInt64(object, "version");
    org.orgId = json::requireString(object, "orgId");
    org.orgHost = json::requireString(object, "orgHost");
    auto logo = platform::encoding::base64Decode(json::requireString(object, "orgLogo"));
    // Text that is not Base64 fails the whole org, not just its logo; the check must also come
    // before the optional is dereferenced.
    if (!logo) {
        throw json::DecodingError("orgLogo: not Base64");
    }
    org.orgLogo = std::move(*logo);
    org.vanityOrgHost = json::requireString(object, "vanityOrgHost");
    // A missing setting leaves uvSetting unset, so "never fetched" stays distinct from any policy
    // value. The fetch time is read independently, and nothing here requires the two to appear
    // together.
    if (auto setting = json::optionalString(object, "uvSetting")) {
        org.uvSetting = velk::sdk::UserVerificationPolicySetting::fromText(*setting);
    }
    if (auto seconds = json::optionalDouble(object, "uvSettingLastFetchTime")) {
        org.uvSettingLastFetchTime = platform::Date::fromTimeIntervalSinceReferenceDate(*seconds);
    }
    org.defaultAccountUserId = json::optionalString(object, "defaultAccountUserId");
    return org;
}

}  // namespace quarnel
