#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Value.h"
#include "VelkJWT/VelkJWTValidator.h"

namespace quarnel {

// The validation settings of an org's tokens: the application's public client identifier as audience, the given
// issuer, expiry and issue time with 180 s of leeway, the type "velk-devicebind+jwt" when asked for, and the org's
// keys cached in the application group's suite (OrgKeyStorageManager). Made for one validation.
class JWTValidator {
public:
    static constexpr const char* kDeviceBindType = "velk-devicebind+jwt";
    static constexpr std::int64_t kLeewaySeconds = 180;

    // `keyStore`: where the org keys are cached, kept by the caller from one validation to the next (making one
    // costs more than a validation).
    JWTValidator(const std::string& issuer, bool validateType,
                 std::shared_ptr<velk::jwt::PublicKeyStorageProtocol> keyStore);

    // True when the token passes; otherwise throws the token library's error. May download the org's keys and
    // blocks meanwhile: call it on a queue with threads of its own, never the main queue or the shared pool.
    bool isValid(const std::string& token) const;

    const platform::ValueDictionary options;
    velk::jwt::VelkJWTValidator validator;
};

}  // namespace quarnel
