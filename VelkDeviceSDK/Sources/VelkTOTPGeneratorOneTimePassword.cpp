/*
 * Turns a secret and its parameters into a generator of time-based one-time passwords. The factory
 * make checks the values and wraps the generator in a Token, and generateOTP asks that generator
 * for the password of a given date.
 */
#include "VelkDeviceSDK/Sources/VelkTOTPGeneratorOneTimePassword.h"

#include <utility>

namespace velk::sdk {

namespace {

Generator::Algorithm generatorAlgorithm(VelkTOTPAlgorithmType algorithm) {
    switch (algorithm) {
        case VelkTOTPAlgorithmType::hmacSha1:
            return Generator::Algorithm::sha1;
        case VelkTOTPAlgorithmType::hmacSha256:
            return Generator::Algorithm::sha256;
        case VelkTOTPAlgorithmType::hmacSha512:
            return Generator::Algorithm::sha512;
    }
    // Reached only when the enum holds a value outside its named cases.
    return Generator::Algorithm::sha1;
}

}  // namespace

std::unique_ptr<VelkTOTPGeneratorOneTimePassword> VelkTOTPGeneratorOneTimePassword::make(
    const platform::Bytes& secret, std::uint64_t passcodeLength, std::uint64_t timeIntervalInSeconds,
    VelkTOTPAlgorithmType algorithm, bool /*keyStretchingEnabled*/) {
    // A length this large is no digit count at all; refuse it before it meets the generator's signed field.
    if (passcodeLength > 8) {
        return nullptr;
    }
    auto generator = Generator::make(Generator::Factor::timer(static_cast<double>(timeIntervalInSeconds)), secret,
                                     generatorAlgorithm(algorithm), static_cast<std::int64_t>(passcodeLength));
    if (!generator) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VelkTOTPGeneratorOneTimePassword>(
        new VelkTOTPGeneratorOneTimePassword(Token{"", "", std::move(*generator)}));
}

std::string VelkTOTPGeneratorOneTimePassword::generateOTP(platform::Date at) const {
    return tokenGenerator_.generator.oneTimePassword(at);
}

}  // namespace velk::sdk
