#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWT.h"

namespace velk::sdk {

VelkAuthenticationJWT::VelkAuthenticationJWT(std::string iss, std::string aud, std::string sub, std::string kid,
                                             const platform::Clock& clock)
    : VelkJWTPayload(std::move(iss), std::move(aud), std::move(sub), clock), kid_(std::move(kid)) {}

void VelkAuthenticationJWT::encode(JSONMembers& members) const {
    VelkJWTPayload::encode(members);
    members.text("kid", kid_);
}

}  // namespace velk::sdk
