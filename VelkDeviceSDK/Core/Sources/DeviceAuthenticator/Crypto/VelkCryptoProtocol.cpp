/*
 * Maps raw numbers to key types and key states to text through plain switches that keep no state.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"

namespace velk::sdk {

std::optional<CryptoKeyType> cryptoKeyTypeFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0:
            return CryptoKeyType::privateKey;
        case 1:
            return CryptoKeyType::publicKey;
        default:
            return std::nullopt;
    }
}

const char* toString(CryptoKeyState state) {
    switch (state) {
        case CryptoKeyState::available:
            return "available";
        case CryptoKeyState::lockedOut:
            return "lockedOut";
        case CryptoKeyState::lost:
            return "lost";
    }
    // Reached only when the value equals no enumerator, such as one cast from an out-of-range
    // integer.
    return "unknown";
}

}  // namespace velk::sdk
