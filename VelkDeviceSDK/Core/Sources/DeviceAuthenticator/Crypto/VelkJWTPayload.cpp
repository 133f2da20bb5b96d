#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"

#include "Platform/Encoding.h"

namespace velk::sdk {

VelkJWTPayload::VelkJWTPayload(std::string iss, std::string aud, std::string sub, const platform::Clock& clock)
    : iss_(std::move(iss)),
      aud_(std::move(aud)),
      sub_(std::move(sub)),
      iat_(static_cast<std::int64_t>(clock.now().timeIntervalSince1970())),
      exp_(iat_ + kValiditySeconds),
      nbf_(iat_ - kValiditySeconds),
      jti_(platform::Uuid().uuidString()) {}

void VelkJWTPayload::encode(platform::json::OrderedJson& container) const {
    container["iss"] = iss_;
    container["aud"] = aud_;
    container["sub"] = sub_;
    container["iat"] = iat_;
    container["exp"] = exp_;
    container["nbf"] = nbf_;
    container["jti"] = jti_;
}

}  // namespace velk::sdk
