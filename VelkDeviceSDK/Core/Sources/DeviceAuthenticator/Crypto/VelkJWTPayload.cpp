/*
 * Fixes the registered claims at construction and writes them in a set order.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"

#include "Platform/Encoding.h"

namespace velk::sdk {

// Members initialise in declaration order, so iat_ must stay declared before exp_ and nbf_, which
// read it. An iat of 1000 gives exp 1300 and nbf 700.
VelkJWTPayload::VelkJWTPayload(std::string iss, std::string aud, std::string sub, const platform::Clock& clock)
    : iss_(std::move(iss)),
      aud_(std::move(aud)),
      sub_(std::move(sub)),
      iat_(static_cast<std::int64_t>(clock.now().timeIntervalSince1970())),
      exp_(iat_ + kValiditySeconds),
      nbf_(iat_ - kValiditySeconds),
      jti_(platform::Uuid().uuidString()) {}

void VelkJWTPayload::encode(JSONMembers& members) const {
    members.text("iss", iss_);
    members.text("aud", aud_);
    members.text("sub", sub_);
    members.integer("iat", iat_);
    members.integer("exp", exp_);
    members.integer("nbf", nbf_);
    members.text("jti", jti_);
}

}  // namespace velk::sdk
