/*
 * Computes one-time passwords from a secret and a moving factor, which is either a stored counter
 * or the number of whole periods since 1970. Generator::make refuses bad settings by returning no
 * value, while oneTimePassword throws on bad digits, time or period. A password is the HMAC of the
 * factor, cut down to 31 bits and then to the wanted number of decimal digits.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Generator.h"

#include <array>
#include <cmath>

#include "Platform/Crypto.h"

namespace velk::sdk {
namespace {

bool validDigits(std::int64_t digits) {
    return digits >= 6 && digits <= 8;
}

}  // namespace

platform::Bytes hmac(Generator::Algorithm algorithm, const platform::Bytes& key, const platform::Bytes& data) {
    using platform::crypto::DigestAlgorithm;
    switch (algorithm) {
        case Generator::Algorithm::sha1:
            return platform::crypto::hmac(DigestAlgorithm::sha1, key, data);
        case Generator::Algorithm::sha256:
            return platform::crypto::hmac(DigestAlgorithm::sha256, key, data);
        case Generator::Algorithm::sha512:
            return platform::crypto::hmac(DigestAlgorithm::sha512, key, data);
    }
    return {};
}

std::uint64_t Generator::Factor::movingFactor(platform::Date at) const {
    if (kind_ == Kind::counter) return counter_;

    const double seconds = at.timeIntervalSince1970();
    // Written so that NaN fails each check.
    if (!(seconds >= 0) || std::isinf(seconds)) throw Error(Error::Code::invalidTime);
    if (!(period_ > 0)) throw Error(Error::Code::invalidPeriod);
    // Truncation keeps the value steady within a period: with a period of 30, second 59 gives 1
    // and second 60 gives 2.
    const double periods = std::trunc(seconds / period_);
    // A period too small for the count to fit 64 bits is as unusable as a period of zero.
    if (!(periods < 18446744073709551616.0)) throw Error(Error::Code::invalidPeriod);
    // The checks above keep the value within 64 unsigned bits; converting a double outside that
    // range would be undefined behaviour.
    return static_cast<std::uint64_t>(periods);
}

std::optional<Generator> Generator::make(Factor factor, platform::Bytes secret, Algorithm algorithm,
                                         std::int64_t digits) {
    // Only a timer uses the period, so a counter skips this check; NaN fails the comparison and is
    // refused too.
    if (factor.kind() == Factor::Kind::timer && !(factor.period() > 0)) return std::nullopt;
    if (!validDigits(digits)) return std::nullopt;
    return Generator(factor, std::move(secret), algorithm, digits);
}

std::string Generator::oneTimePassword(platform::Date at) const {
    if (!validDigits(digits_)) throw Error(Error::Code::invalidDigits);
    const std::uint64_t counter = factor_.movingFactor(at);

    // The counter is written big-endian: i = 7 puts the top byte in message[0], so counter 1
    // becomes seven zero bytes and then 0x01.
    platform::Bytes message(8);
    for (int i = 7; i >= 0; --i)
        message[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    const platform::Bytes mac = hmac(algorithm_, secret_.bytes(), message);

    // Dynamic truncation (RFC 4226, section 5.3); every digest is at least 20 bytes, so offset + 4 fits.
    const std::size_t offset = mac.back() & 0x0f;
    // The 0x7f mask clears the top bit, leaving a number below 2^31.
    const std::uint32_t truncated =
        (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
        (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);

    static constexpr std::array<std::uint32_t, 3> kModulus = {1000000, 10000000, 100000000};
    // With digits_ checked to be 6 to 8, the index stays within 0 to 2.
    std::string password = std::to_string(truncated % kModulus[static_cast<std::size_t>(digits_ - 6)]);
    // The remainder never has more than digits_ characters, so the subtraction cannot wrap; 1234
    // with six digits becomes 001234.
    password.insert(0, static_cast<std::size_t>(digits_) - password.size(), '0');
    return password;
}

}  // namespace velk::sdk
