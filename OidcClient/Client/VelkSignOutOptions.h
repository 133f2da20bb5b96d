/*
 * Models a choice of sign-out steps as bits of one integer, so that sets combine with plain
 * bitwise arithmetic and can be compared and built at compile time. The named constants are
 * declared inside the struct and defined after it, because the type is incomplete until its
 * closing brace.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace velk::oidc {

// The steps of a sign-out, as a set of flags. The steps run in the order of their bits.
struct VelkSignOutOptions {
    std::uint64_t rawValue = 0;

    // Revoke the access token at the revocation endpoint.
    static const VelkSignOutOptions revokeAccess;
    // Revoke the refresh token at the revocation endpoint.
    static const VelkSignOutOptions revokeRefresh;
    // End the session in the browser.
    static const VelkSignOutOptions endSession;
    // Remove the stored state from the keychain.
    static const VelkSignOutOptions removeFromStorage;
    static const VelkSignOutOptions revokeBoth;
    static const VelkSignOutOptions all;

    constexpr VelkSignOutOptions() = default;
    // Bits are kept as given, even those without a named constant. Being explicit, it stops a bare
    // number from turning into a set of options by accident.
    constexpr explicit VelkSignOutOptions(std::uint64_t raw) : rawValue(raw) {}
    constexpr VelkSignOutOptions(std::initializer_list<VelkSignOutOptions> options) {
        for (const auto option : options) rawValue |= option.rawValue;
    }

    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    // True only if all bits of the member are present: revokeAccess (1) does not contain
    // revokeBoth (3), since 1 & 3 is 1. The empty set is contained in every set.
    [[nodiscard]] constexpr bool contains(VelkSignOutOptions member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    [[nodiscard]] constexpr VelkSignOutOptions unionWith(VelkSignOutOptions other) const {
        return VelkSignOutOptions(rawValue | other.rawValue);
    }
    [[nodiscard]] constexpr VelkSignOutOptions intersection(VelkSignOutOptions other) const {
        return VelkSignOutOptions(rawValue & other.rawValue);
    }
    [[nodiscard]] constexpr VelkSignOutOptions symmetricDifference(VelkSignOutOptions other) const {
        return VelkSignOutOptions(rawValue ^ other.rawValue);
    }
    // Bits that are not set here are ignored: all (15) without revokeBoth (3) leaves 12, which is
    // endSession and removeFromStorage.
    [[nodiscard]] constexpr VelkSignOutOptions subtracting(VelkSignOutOptions other) const {
        return VelkSignOutOptions(rawValue & ~other.rawValue);
    }
    [[nodiscard]] constexpr bool isSubset(VelkSignOutOptions of) const { return subtracting(of).isEmpty(); }
    [[nodiscard]] constexpr bool isSuperset(VelkSignOutOptions of) const { return of.isSubset(*this); }
    constexpr void insert(VelkSignOutOptions member) { rawValue |= member.rawValue; }
    constexpr void remove(VelkSignOutOptions member) { rawValue &= ~member.rawValue; }

    constexpr bool operator==(const VelkSignOutOptions&) const = default;
};

inline constexpr VelkSignOutOptions VelkSignOutOptions::revokeAccess{std::uint64_t{1}};
inline constexpr VelkSignOutOptions VelkSignOutOptions::revokeRefresh{std::uint64_t{2}};
inline constexpr VelkSignOutOptions VelkSignOutOptions::endSession{std::uint64_t{4}};
inline constexpr VelkSignOutOptions VelkSignOutOptions::removeFromStorage{std::uint64_t{8}};
inline constexpr VelkSignOutOptions VelkSignOutOptions::revokeBoth{std::uint64_t{3}};
// The union of the four single flags, 1 + 2 + 4 + 8; a new flag must be added to this number as
// well.
inline constexpr VelkSignOutOptions VelkSignOutOptions::all{std::uint64_t{15}};

}  // namespace velk::oidc
