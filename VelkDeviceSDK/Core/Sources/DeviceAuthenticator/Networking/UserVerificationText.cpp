#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserVerificationText.h"

#include <algorithm>

namespace velk::sdk::user_verification_text {

namespace {

// ASCII folding is enough: no other character lower-cases to one of the letters of these two words.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCaseWord) {
    return std::equal(text.begin(), text.end(), lowerCaseWord.begin(), lowerCaseWord.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

}  // namespace

Match match(std::string_view text) {
    if (equalsIgnoringCase(text, kPreferred)) return Match::preferred;
    if (equalsIgnoringCase(text, kRequired)) return Match::required;
    return Match::other;
}

}  // namespace velk::sdk::user_verification_text
