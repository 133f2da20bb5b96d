#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/KeyRef.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"

namespace velk::sdk {

enum class CryptoKeyType { privateKey = 0, publicKey = 1 };

// The case of a raw value; no value for any other number.
std::optional<CryptoKeyType> cryptoKeyTypeFromRawValue(int rawValue);

// What a health check found: the key can be used (possibly after asking the user), the user is locked out
// of biometry for now, or the key is gone or unusable.
enum class CryptoKeyState { available, lockedOut, lost };

const char* toString(CryptoKeyState state);

// A key's state and, where there is one, the error that explains it.
using CryptoKeyAvailability = std::pair<CryptoKeyState, std::optional<DeviceAuthenticatorError>>;

// The device's EC P-256 key pairs, one pair per tag, in the keychain.
class VelkCryptoProtocol {
public:
    virtual ~VelkCryptoProtocol() = default;

    // A new key pair under `tag`, replacing what the tag held; answers its public key. `keyPairWith` has no
    // effect: every device key is P-256. Throws SecurityError keyGenFailed.
    virtual platform::KeyRef generate(platform::KeyType keyPairWith, const std::string& tag, bool useSecureEnclave,
                                      bool useBiometrics, bool isAccessibleOnOtherDevice,
                                      const std::optional<BiometricEnrollmentSettings>& biometricSettings) = 0;
    // True when a key item under the tag was deleted. Never throws, does not log.
    virtual bool deleteKeyPair(const std::string& tag) = 0;
    // The key of the tag, or nothing. The context verifies the user when a protected key is later used.
    // Never throws, does not log.
    virtual std::optional<platform::KeyRef> get(CryptoKeyType keyOf, const std::string& tag,
                                                const std::shared_ptr<platform::LAContext>& context) = 0;
    // Whether the private key of the tag can sign, without asking the user. Never throws.
    virtual CryptoKeyAvailability checkPrivateKeyAvailability(const std::string& tag) = 0;
};

// The key manager as the SDK's objects share it.
class VelkSharedCryptoProtocol : public VelkCryptoProtocol {
public:
    // The keychain access group of every key item; empty for none.
    virtual const std::string& accessGroupId() const = 0;
};

}  // namespace velk::sdk
