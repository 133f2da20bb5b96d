#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace velk::sdk {

// What a storage-version enumeration declares about itself: specialise with
//   static constexpr std::array<V, N> allCases   (declaration order)
//   static const char* name(V)                   (the case name, for logs)
template <class Version>
struct VelkVersionTraits;

// A storage-version enumeration: an enum over a signed integer raw value with an `unknown` case of raw
// value -1, whose cases its traits list. Versions compare (<, ==) by raw value as enums do.
template <class Version>
concept VelkVersionType = std::is_enum_v<Version> && std::signed_integral<std::underlying_type_t<Version>> &&
    requires(Version version) {
    {Version::unknown};
    VelkVersionTraits<Version>::allCases;
    { VelkVersionTraits<Version>::name(version) } -> std::convertible_to<const char*>;
} &&(static_cast<std::int64_t>(Version::unknown) == -1);

template <VelkVersionType Version>
constexpr std::int64_t rawValue(Version version) {
    return static_cast<std::int64_t>(version);
}

// The case with that raw value; none when no case has it.
template <VelkVersionType Version>
constexpr std::optional<Version> versionFromRawValue(std::int64_t raw) {
    for (Version version : VelkVersionTraits<Version>::allCases) {
        if (rawValue(version) == raw) return version;
    }
    return std::nullopt;
}

// The difference of the raw values.
template <VelkVersionType Version>
constexpr std::int64_t distance(Version from, Version to) {
    return rawValue(to) - rawValue(from);
}

// The version whose raw value is `steps` further; unknown when no case has that raw value.
template <VelkVersionType Version>
constexpr Version advanced(Version version, std::int64_t steps) {
    return versionFromRawValue<Version>(rawValue(version) + steps).value_or(Version::unknown);
}

// The case that follows in raw-value order; unknown for unknown and for the last case.
template <VelkVersionType Version>
constexpr Version nextVersion(Version version) {
    if (version == Version::unknown) return Version::unknown;
    std::optional<Version> next;
    for (Version candidate : VelkVersionTraits<Version>::allCases) {
        if (rawValue(candidate) > rawValue(version) && (!next || rawValue(candidate) < rawValue(*next))) {
            next = candidate;
        }
    }
    return next.value_or(Version::unknown);
}

template <VelkVersionType Version>
const char* toString(Version version) {
    return VelkVersionTraits<Version>::name(version);
}

}  // namespace velk::sdk
