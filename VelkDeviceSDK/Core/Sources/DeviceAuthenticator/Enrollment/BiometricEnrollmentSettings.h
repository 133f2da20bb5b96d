#pragma once

#include <cstdint>

namespace velk::sdk {

// How a user-verification key is created: the keychain access-control flags, used exactly as given.
struct BiometricEnrollmentSettings {
    // Biometry of the currently enrolled set: what the SDK asks for when it makes a biometric key itself.
    static constexpr std::uint64_t defaultAccessControlFlags = 8;

    std::uint64_t accessControlFlags = defaultAccessControlFlags;

    bool operator==(const BiometricEnrollmentSettings&) const = default;
};

}  // namespace velk::sdk
