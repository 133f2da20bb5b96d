#pragma once

#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"

namespace velk::sdk {

// The payload of the token the device authenticates with when it talks to an org about its own
// enrollment: the registered claims plus the key id of the proof-of-possession key that signs it.
class VelkAuthenticationJWT : public VelkJWTPayload {
public:
    VelkAuthenticationJWT(std::string iss, std::string aud, std::string sub, std::string kid,
                          const platform::Clock& clock = platform::Clock::system());

    // The registered claims, then "kid".
    void encode(JSONMembers& members) const override;

    const std::string& kid() const { return kid_; }

private:
    std::string kid_;
};

}  // namespace velk::sdk
