#pragma once

#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollAuthenticatorRequestModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"

namespace velk::sdk {

// One method the device asks the org to enroll, made by the enroll transaction after it created the
// method's keys. The key tags stay on the device; only the public keys travel.
struct EnrollingFactor {
    std::optional<std::string> proofOfPossessionKeyTag;
    std::optional<std::string> userVerificationKeyTag;
    AuthenticatorMethod methodType = AuthenticatorMethod::Kind::unknown;
    std::optional<APSEnvironment> apsEnvironment;
    std::optional<std::string> pushToken;
    std::optional<bool> supportUserVerification;
    std::optional<bool> isFipsCompliant;
    std::optional<SigningKeysModel> keys;
    TransactionType transactionTypes;
};

}  // namespace velk::sdk
