#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"
#include "Platform/Date.h"
#include "Platform/Error.h"

namespace velk::sdk {

// HOTP (RFC 4226) and TOTP (RFC 6238) one-time passwords.
class Generator {
public:
    enum class Algorithm { sha1, sha256, sha512 };

    // What moves the password: a counter (HOTP) or the clock in periods of some seconds (TOTP).
    class Factor {
    public:
        enum class Kind { counter, timer };

        static Factor counter(std::uint64_t value) { return Factor(Kind::counter, value, 0); }
        static Factor timer(double period) { return Factor(Kind::timer, 0, period); }

        Kind kind() const { return kind_; }
        std::uint64_t counterValue() const { return counter_; }
        double period() const { return period_; }

        // The counter, or the number of whole periods since 1970 at the moment. Throws Generator::Error
        // invalidTime for a moment before 1970 and invalidPeriod for a period that is not above zero or
        // so small that the count does not fit 64 bits.
        std::uint64_t movingFactor(platform::Date at) const;

        bool operator==(const Factor&) const = default;

    private:
        Factor(Kind kind, std::uint64_t counter, double period) : kind_(kind), counter_(counter), period_(period) {}
        Kind kind_;
        std::uint64_t counter_;
        double period_;
    };

    class Error : public platform::Error {
    public:
        static constexpr const char* kDomain = "VelkDeviceSDK.Generator.Error";
        enum class Code { invalidTime, invalidPeriod, invalidDigits };

        explicit Error(Code code) : platform::Error(kDomain, static_cast<std::int64_t>(code)), code_(code) {}
        Code errorCode() const { return code_; }
        bool operator==(const Error& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    // No generator for a timer period that is not above zero or a digit count other than 6, 7 or 8.
    static std::optional<Generator> make(Factor factor, platform::Bytes secret, Algorithm algorithm,
                                         std::int64_t digits);

    // The password at the moment: exactly `digits` decimal digits. Throws Generator::Error.
    std::string oneTimePassword(platform::Date at) const;

    const Factor& factor() const { return factor_; }
    const platform::Bytes& secret() const { return secret_.bytes(); }
    Algorithm algorithm() const { return algorithm_; }
    std::int64_t digits() const { return digits_; }

    bool operator==(const Generator&) const = default;

private:
    Generator(Factor factor, platform::Bytes secret, Algorithm algorithm, std::int64_t digits)
        : factor_(factor), secret_(std::move(secret)), algorithm_(algorithm), digits_(digits) {}

    Factor factor_;
    platform::SecretBytes secret_;
    Algorithm algorithm_;
    std::int64_t digits_;
};

// HMAC of the data under the key with the generator's hash: 20, 32 or 64 bytes. Never fails.
platform::Bytes hmac(Generator::Algorithm algorithm, const platform::Bytes& key, const platform::Bytes& data);

}  // namespace velk::sdk
