#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Token.h"

namespace velk::sdk {

// Makes the one-time passwords of a method.
class VelkTOTPGeneratorProtocol {
public:
    virtual ~VelkTOTPGeneratorProtocol() = default;
    // The password at the moment. Throws Generator::Error when none can be made for it.
    virtual std::string generateOTP(platform::Date at) const = 0;
};

// How a one-time-password factor makes its generator: from the secret, the passcode length, the period in
// seconds, the algorithm and the key-stretching flag, in that order. Null when the values are refused.
using VelkTOTPGeneratorType = std::function<std::unique_ptr<VelkTOTPGeneratorProtocol>(
    const platform::Bytes& secret, std::uint64_t passcodeLength, std::uint64_t timeIntervalInSeconds,
    VelkTOTPAlgorithmType algorithm, bool keyStretchingEnabled)>;

// RFC 6238 passwords through the SDK's one-time-password generator.
class VelkTOTPGeneratorOneTimePassword : public VelkTOTPGeneratorProtocol {
public:
    // Null for a period of 0 or a passcode length outside 6 to 8. The key-stretching flag is not used.
    static std::unique_ptr<VelkTOTPGeneratorOneTimePassword> make(const platform::Bytes& secret,
                                                                  std::uint64_t passcodeLength,
                                                                  std::uint64_t timeIntervalInSeconds,
                                                                  VelkTOTPAlgorithmType algorithm,
                                                                  bool keyStretchingEnabled);

    std::string generateOTP(platform::Date at) const override;
    // A token with an empty name and issuer around the generator.
    const Token& tokenGenerator() const { return tokenGenerator_; }

private:
    explicit VelkTOTPGeneratorOneTimePassword(Token token) : tokenGenerator_(std::move(token)) {}
    Token tokenGenerator_;
};

}  // namespace velk::sdk
