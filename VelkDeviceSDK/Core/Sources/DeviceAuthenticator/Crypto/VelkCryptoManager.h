#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Keychain.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Creates, finds, deletes and health-checks the device's key pairs in the keychain it is given (by default
// the process's, platform::Keychain::standard(), as it is when the manager is made). The private half never
// leaves the keychain layer: callers get key handles, sign with them and export only the public half. Holds no
// state besides its fields, fixed at construction, and no lock; every operation runs on the caller's thread.
class VelkCryptoManager : public VelkSharedCryptoProtocol {
public:
    // An empty access group adds no access-group attribute: searches then see every entitled group and new
    // keys go to the default one.
    VelkCryptoManager(std::string accessGroupId, std::shared_ptr<SecKeyHelper> secKeyHelper,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                      std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    const std::string& accessGroupId() const override { return accessGroupId_; }
    const std::shared_ptr<SecKeyHelper>& secKeyHelper() const { return secKeyHelper_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    const std::shared_ptr<platform::Keychain>& keychain() const { return keychain_; }

    // The new pair is made first and only then replaces whatever the tag held, so a failed generation
    // leaves the earlier key in place; a new item that cannot take the earlier one's place is removed again.
    // Replacing a key logs "Existing key deleted". Failures log "Set access control failed" or "Key
    // generation failed" and throw SecurityError keyGenFailed with the keychain status (-1 when none).
    platform::KeyRef generate(platform::KeyType keyPairWith, const std::string& tag, bool useSecureEnclave,
                              bool useBiometrics, bool isAccessibleOnOtherDevice,
                              const std::optional<BiometricEnrollmentSettings>& biometricSettings) override;
    bool deleteKeyPair(const std::string& tag) override;
    std::optional<platform::KeyRef> get(CryptoKeyType keyOf, const std::string& tag,
                                        const std::shared_ptr<platform::LAContext>& context) override;
    // Signs the empty message with the key under a context that may not ask the user:
    //   no key                                  -> lost, generalEncryptionError(-1, none, "Private Key Not Found")
    //   signed                                  -> available, no error
    //   the user would have to be asked (-1004) -> available, the mapped signing error
    //   biometry locked out (-8)                -> lockedOut, the mapped signing error
    //   any other failure                       -> lost, the mapped signing error
    CryptoKeyAvailability checkPrivateKeyAvailability(const std::string& tag) override;

    // The access-control flags of a new key: none, or the biometric settings' flags (biometry of the current
    // set when there are none) when useBiometrics is set; kSecAccessControlPrivateKeyUsage added for the
    // Secure Enclave.
    static std::uint64_t accessControlFlags(bool useSecureEnclave, bool useBiometrics,
                                            const std::optional<BiometricEnrollmentSettings>& biometricSettings);

    // The developer team identifier of the running code: the prefix of the access group that a probe item
    // lands in. Looked up once per keychain, on first read, and kept only while that keychain is the one
    // asked (a failed lookup stays absent for it); another keychain is looked up afresh.
    static std::optional<std::string> teamId(
        const std::shared_ptr<platform::Keychain>& keychain = platform::Keychain::standard());
    // The lookup itself, uncached. Writes "Error getting TeamID via Keychain" to standard output when the
    // keychain refuses the probe item.
    static std::optional<std::string> lookUpTeamId(platform::Keychain& keychain);

private:
    // The tag's key items, with the access group when one is set.
    platform::KeychainQuery keyItemQuery(const std::string& tag) const;
    [[noreturn]] void failGeneration(platform::OSStatus status) const;

    std::string accessGroupId_;
    std::shared_ptr<SecKeyHelper> secKeyHelper_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace velk::sdk
