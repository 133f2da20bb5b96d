#pragma once

#include <cstdint>
#include <string>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"

namespace velk::sdk {

// The registered claims every device-signed token carries. A token is valid from five minutes before to
// five minutes after the moment its payload was made, which absorbs clock drift between device and org.
// Immutable once made: a token signed later still carries the construction time.
class VelkJWTPayload : public JSONEncodable {
public:
    static constexpr std::int64_t kValiditySeconds = 300;

    // iat is the clock's time in whole seconds since 1970 (fractions cut off); exp and nbf follow from it;
    // jti is a new random UUID in upper case.
    VelkJWTPayload(std::string iss, std::string aud, std::string sub,
                   const platform::Clock& clock = platform::Clock::system());

    // Writes iss, aud, sub, iat, exp, nbf, jti in that order, each always present, the times as JSON
    // integers. Subclasses call this first and then add their own members.
    void encode(JSONMembers& members) const override;

    const std::string& iss() const { return iss_; }
    const std::string& aud() const { return aud_; }
    const std::string& sub() const { return sub_; }
    std::int64_t iat() const { return iat_; }
    std::int64_t exp() const { return exp_; }
    std::int64_t nbf() const { return nbf_; }
    const std::string& jti() const { return jti_; }

private:
    std::string iss_;
    std::string aud_;
    std::string sub_;
    std::int64_t iat_;
    std::int64_t exp_;
    std::int64_t nbf_;
    std::string jti_;
};

}  // namespace velk::sdk
