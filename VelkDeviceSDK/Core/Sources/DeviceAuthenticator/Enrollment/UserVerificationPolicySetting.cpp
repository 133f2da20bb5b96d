/*
 * Reads the user-verification setting from text or JSON and writes it back as text. Known words
 * are matched in any letter case and come back in lower case, while other texts are carried
 * unchanged.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

#include <algorithm>

#include "Platform/Json.h"

namespace velk::sdk {

namespace {

// Both words must stay in lower case, because the comparison folds only the incoming text.
constexpr std::string_view kPreferred = "preferred";
constexpr std::string_view kRequired = "required";

// ASCII folding is enough: no other character lower-cases to one of the letters of these two words.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCaseWord) {
    // Passing both end iterators makes texts of different length unequal, so "require" doesn't
    // match "required" and neither view is read past its end.
    return std::equal(text.begin(), text.end(), lowerCaseWord.begin(), lowerCaseWord.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

}  // namespace

UserVerificationPolicySetting UserVerificationPolicySetting::fromText(std::string_view text) {
    if (equalsIgnoringCase(text, kPreferred)) return Kind::preferred;
    if (equalsIgnoringCase(text, kRequired)) return Kind::required;
    // "REQUIRED" never gets here, but "required " with a trailing space does and keeps that space.
    return unknown(std::string(text));
}

std::string UserVerificationPolicySetting::text() const {
    switch (kind_) {
        case Kind::preferred:
            return std::string(kPreferred);
        case Kind::required:
            return std::string(kRequired);
        case Kind::unknown:
            break;
    }
    return unknownText_;
}

UserVerificationPolicySetting UserVerificationPolicySetting::fromJson(const nlohmann::json& json,
                                                                      std::string_view what) {
    return fromText(platform::json::asString(json, what));
}

}  // namespace velk::sdk
