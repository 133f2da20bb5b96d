#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace velk::jwt {

// Which checks the token validator runs: a set of bits over an unsigned 64-bit raw value.
class ValidationOptions {
public:
    using RawValue = std::uint64_t;

    constexpr ValidationOptions() = default;
    constexpr explicit ValidationOptions(RawValue rawValue) : rawValue_(rawValue) {}
    // The union of the members.
    constexpr ValidationOptions(std::initializer_list<ValidationOptions> members) {
        for (const auto member : members) rawValue_ |= member.rawValue_;
    }

    static const ValidationOptions issuer;      // issuer claim against the "iss" option
    static const ValidationOptions audience;    // audience claim against the "aud" option
    static const ValidationOptions expiration;  // expiry, when the "exp" option is true
    static const ValidationOptions issuedAt;    // issue time, when the "iat" option is true
    static const ValidationOptions nonce;       // "nonce" claim against the "nonce" option
    static const ValidationOptions signature;   // key lookup and RSA signature
    static const ValidationOptions allOptions;  // all six

    constexpr RawValue rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    // True when every bit of other is set here.
    constexpr bool contains(ValidationOptions other) const { return (rawValue_ & other.rawValue_) == other.rawValue_; }

    constexpr ValidationOptions unionWith(ValidationOptions other) const {
        return ValidationOptions(rawValue_ | other.rawValue_);
    }
    constexpr ValidationOptions intersection(ValidationOptions other) const {
        return ValidationOptions(rawValue_ & other.rawValue_);
    }
    constexpr ValidationOptions symmetricDifference(ValidationOptions other) const {
        return ValidationOptions(rawValue_ ^ other.rawValue_);
    }
    constexpr ValidationOptions subtracting(ValidationOptions other) const {
        return ValidationOptions(rawValue_ & ~other.rawValue_);
    }

    // Adds the member; true when it was not there before.
    constexpr bool insert(ValidationOptions member) {
        const bool inserted = !contains(member);
        rawValue_ |= member.rawValue_;
        return inserted;
    }
    // Removes the member; answers what of it was there, if anything.
    constexpr std::optional<ValidationOptions> remove(ValidationOptions member) {
        const ValidationOptions present = intersection(member);
        rawValue_ &= ~member.rawValue_;
        if (present.isEmpty()) return std::nullopt;
        return present;
    }
    // Adds the member; answers what of it was there before, if anything.
    constexpr std::optional<ValidationOptions> update(ValidationOptions member) {
        const ValidationOptions present = intersection(member);
        rawValue_ |= member.rawValue_;
        if (present.isEmpty()) return std::nullopt;
        return present;
    }
    constexpr void formUnion(ValidationOptions other) { rawValue_ |= other.rawValue_; }
    constexpr void formIntersection(ValidationOptions other) { rawValue_ &= other.rawValue_; }
    constexpr void formSymmetricDifference(ValidationOptions other) { rawValue_ ^= other.rawValue_; }
    constexpr void subtract(ValidationOptions other) { rawValue_ &= ~other.rawValue_; }

    constexpr bool operator==(const ValidationOptions&) const = default;

private:
    RawValue rawValue_ = 0;
};

inline constexpr ValidationOptions ValidationOptions::issuer(RawValue{1});
inline constexpr ValidationOptions ValidationOptions::audience(RawValue{2});
inline constexpr ValidationOptions ValidationOptions::expiration(RawValue{4});
inline constexpr ValidationOptions ValidationOptions::issuedAt(RawValue{8});
inline constexpr ValidationOptions ValidationOptions::nonce(RawValue{16});
inline constexpr ValidationOptions ValidationOptions::signature(RawValue{32});
inline constexpr ValidationOptions ValidationOptions::allOptions(RawValue{63});

}  // namespace velk::jwt
