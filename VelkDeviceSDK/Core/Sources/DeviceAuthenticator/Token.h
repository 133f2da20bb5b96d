#pragma once

#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Generator.h"

namespace velk::sdk {

// A one-time-password token: a name, an issuer and the generator of its passwords.
struct Token {
    std::string name;
    std::string issuer;
    Generator generator;

    // Equal names, issuers and generators (factor, secret, algorithm and digits).
    bool operator==(const Token&) const = default;
};

}  // namespace velk::sdk
