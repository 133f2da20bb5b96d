/*
 * Converts the user verification requirement between text and enum. The two directions do not
 * mirror each other: "REQUIRED" parses to required, which is written as "required", and that text
 * parses to unknown.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace velk::sdk {

// The comparison is exact, so empty text or added spaces also give unknown.
UserVerificationChallengeRequirement userVerificationChallengeRequirementFromRawValue(std::string_view text) {
    if (text == "NONE") return UserVerificationChallengeRequirement::none;
    if (text == "DISCOURAGED") return UserVerificationChallengeRequirement::discouraged;
    if (text == "PREFERRED") return UserVerificationChallengeRequirement::preferred;
    if (text == "REQUIRED") return UserVerificationChallengeRequirement::required;
    return UserVerificationChallengeRequirement::unknown;
}

const char* rawValue(UserVerificationChallengeRequirement requirement) {
    switch (requirement) {
        case UserVerificationChallengeRequirement::none:
            return "none";
        case UserVerificationChallengeRequirement::discouraged:
            return "discouraged";
        case UserVerificationChallengeRequirement::preferred:
            return "preferred";
        case UserVerificationChallengeRequirement::required:
            return "required";
        case UserVerificationChallengeRequirement::unknown:
            return "unknown";
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace velk::sdk
