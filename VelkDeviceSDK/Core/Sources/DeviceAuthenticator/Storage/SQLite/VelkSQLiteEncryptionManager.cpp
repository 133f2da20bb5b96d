/*
 * Encrypts and decrypts column values with a key pair from the keychain, and derives a file key
 * from a second pair. Each public entry point reads its key through lazily(), which runs the
 * matching make function once and remembers the outcome. Encrypting needs only the public key and
 * may create the column pair; decrypting needs the private key and never creates one. Locks are
 * taken in a fixed order: the lazy field's mutex first, then the mutex of the key tag.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"

#include <map>

#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "Platform/NeverDestroyed.h"

namespace velk::sdk {

namespace {

// Wraps a key lookup or generation problem as the security error that this class reports for keys.
DeviceAuthenticatorError invalidKey(const std::string& message) {
    return DeviceAuthenticatorError::securityError(SecurityError::invalidSecKey(message));
}

// "Find, else generate" of one tag runs alone in the process.
std::mutex& keyPairMutex(const std::string& tag) {
    // Guards only the map. It is released when the function returns, before the caller locks the
    // mutex it was given, so slow key work under one tag does not hold up another tag.
    static std::mutex tableMutex;
    static auto& mutexes = platform::neverDestroyed(std::map<std::string, std::mutex>());
    std::lock_guard lock(tableMutex);
    // The first use of a tag creates its mutex in place. References to std::map elements survive
    // later insertions and nothing is erased here, so the result can be used after the table lock
    // is released.
    return mutexes[tag];
}

// Keeps the platform error's code and a copy of the error itself beside the message, so the cause
// is still available to whoever catches it.
DeviceAuthenticatorError encryptionFailure(const platform::Error& error, const std::string& message) {
    return DeviceAuthenticatorError::securityError(SecurityError::generalEncryptionError(
        static_cast<std::int32_t>(error.code()), std::make_shared<platform::Error>(error), message));
}

}  // namespace

// These strings are the names under which the pairs are stored. With a changed string the existing
// pair would no longer be found, a new one would be generated, and values encrypted under the old
// pair could not be decrypted.
const char* VelkSQLiteEncryptionManager::rawValue(EncryptionTag tag) {
    return tag == EncryptionTag::columnEncryptionKeyTag ? "SQLiteColumnEncryptionKeyTag" : "SQLiteFileEncryptionKeyTag";
}

const char* VelkSQLiteEncryptionManager::caseName(EncryptionTag tag) {
    return tag == EncryptionTag::columnEncryptionKeyTag ? "columnEncryptionKeyTag" : "fileEncryptionKeyTag";
}

// The preference is tested first, so the hardware is not queried when secure hardware is not
// wanted. The result is fixed for the manager's life and affects only the column pair; the file
// pair is always generated without it.
VelkSQLiteEncryptionManager::VelkSQLiteEncryptionManager(std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                         bool prefersSecureEnclaveUsage)
    : cryptoManager_(std::move(cryptoManager)),
      useSecureEnclaveIfNeeded_(prefersSecureEnclaveUsage &&
                                VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>())) {}

template <class T, class Make>
std::optional<T> VelkSQLiteEncryptionManager::lazily(Lazy<T>& field, Make&& make) {
    // Held while make() runs, so threads that arrive during the first lookup wait for its result
    // instead of starting their own. The make function must therefore not read the same field
    // again, or it would deadlock.
    std::lock_guard lock(field.mutex);
    if (!field.evaluated) {
        try {
            field.value = make();
        } catch (const std::exception&) {
            // Kept as absent: the key is not looked up again in this manager's life.
        }
        // Set after success and failure alike. After a failure the value stays empty, and every
        // later read returns no value without calling make() again.
        field.evaluated = true;
    }
    return field.value;
}

std::optional<platform::Bytes> VelkSQLiteEncryptionManager::fileEncryptionKey() {
    return lazily(fileEncryptionKey_, [this] { return makeFileEncryptionKey(); });
}

std::optional<platform::KeyRef> VelkSQLiteEncryptionManager::columnPublicKey() {
    return lazily(columnPublicKey_, [this] { return makeColumnPublicKey(); });
}

std::optional<platform::KeyRef> VelkSQLiteEncryptionManager::columnPrivateKey() {
    return lazily(columnPrivateKey_, [this] { return makeColumnPrivateKey(); });
}

// The return value of generate() is dropped, and success is judged by asking for the private key
// afterwards. The last flag is true for the file pair; for the column pair it is the opposite of
// useSecureEnclave, so true gives false and false gives true.
void VelkSQLiteEncryptionManager::generateKeyPair(EncryptionTag tag, bool useSecureEnclave) {
    const bool isColumnPair = tag == EncryptionTag::columnEncryptionKeyTag;
    (void)cryptoManager_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, rawValue(tag), useSecureEnclave, false,
                                   isColumnPair ? !useSecureEnclave : true, std::nullopt);
    // Any state except available counts as failure, so a pair whose private half cannot be used is
    // reported at once and not at the first decryption.
    if (cryptoManager_->checkPrivateKeyAvailability(rawValue(tag)).first != CryptoKeyState::available) {
        throw invalidKey(std::string("No Private Key stored for newly generated Key Pair for ") + rawValue(tag) +
                         " tag");
    }
}

platform::KeyRef VelkSQLiteEncryptionManager::makeColumnPublicKey() {
    const EncryptionTag tag = EncryptionTag::columnEncryptionKeyTag;
    // Covers the lookup, the generation and the second lookup together. If it were released in
    // between, two managers could both find nothing and each generate a pair, the later one
    // replacing the key the earlier had already handed out.
    std::lock_guard lock(keyPairMutex(rawValue(tag)));
    auto publicKey =
        cryptoManager_->get(CryptoKeyType::publicKey, rawValue(tag), std::make_shared<platform::LAContext>());
    // The private half is checked even when the public key is found, because a public key alone
    // would still encrypt values that nobody could read back.
    if (!publicKey || cryptoManager_->checkPrivateKeyAvailability(rawValue(tag)).first == CryptoKeyState::lost) {
        // Values encrypted under an earlier pair cannot be read any more, so this happens only when its private
        // half is gone for good, never for a lock-out.
        generateKeyPair(tag, useSecureEnclaveIfNeeded_);
        // The key is read again from the keychain, so the one returned is the stored one and not
        // the one from before generation.
        publicKey =
            cryptoManager_->get(CryptoKeyType::publicKey, rawValue(tag), std::make_shared<platform::LAContext>());
    }
    if (!publicKey) throw invalidKey("No Public Key stored for newly generated Key Pair");
    return *publicKey;
}

platform::KeyRef VelkSQLiteEncryptionManager::makeColumnPrivateKey() {
    const EncryptionTag tag = EncryptionTag::columnEncryptionKeyTag;
    // Only looks, never generates: a fresh private key could not decrypt anything already stored.
    // A missing, lost or locked-out key ends in the throw below, which lazily() turns into an
    // absent key.
    if (cryptoManager_->checkPrivateKeyAvailability(rawValue(tag)).first == CryptoKeyState::available) {
        if (auto privateKey = cryptoManager_->get(CryptoKeyType::privateKey, rawValue(tag),
                                                  std::make_shared<platform::LAContext>())) {
            return *privateKey;
        }
    }
    throw invalidKey(std::string("No Private Key stored for existing Key Pair for tag ") + caseName(tag));
}

platform::Bytes VelkSQLiteEncryptionManager::makeFileEncryptionKey() {
    const EncryptionTag tag = EncryptionTag::fileEncryptionKeyTag;
    std::lock_guard lock(keyPairMutex(rawValue(tag)));
    auto privateKey =
        cryptoManager_->get(CryptoKeyType::privateKey, rawValue(tag), std::make_shared<platform::LAContext>());
    // Stricter than the column pair: any state except available leads to a new pair here, not just
    // a lost key.
    if (!privateKey || cryptoManager_->checkPrivateKeyAvailability(rawValue(tag)).first != CryptoKeyState::available) {
        // Secure hardware is refused regardless of the preference, since the private key has to be
        // exported below and keys held in the Secure Enclave cannot be.
        generateKeyPair(tag, false);
        privateKey =
            cryptoManager_->get(CryptoKeyType::privateKey, rawValue(tag), std::make_shared<platform::LAContext>());
        if (!privateKey) {
            throw invalidKey(std::string("No Private Key stored for existing Key Pair for tag ") + caseName(tag));
        }
    }
    // The exported bytes are themselves the file key. A refused export throws, so
    // fileEncryptionKey() then gives no value.
    auto exported = privateKey->copyExternalRepresentation();
    if (!exported) {
        throw invalidKey(
            std::string("Failed to get Data representation of stored Private Key for existing Key Pair for tag ") +
            caseName(tag));
    }
    return exported.value();
}

platform::Bytes VelkSQLiteEncryptionManager::encrypt(const std::string& string) {
    // Copies the bytes as they are, without a terminator or any conversion; a five-character ASCII
    // name becomes five bytes of plaintext.
    return encrypt(platform::Bytes(string.begin(), string.end()));
}

platform::Bytes VelkSQLiteEncryptionManager::encrypt(const platform::Bytes& data) {
    // On first use this may create the column pair. If that failed, the key is absent and the call
    // throws on this and every later use of the manager.
    return runColumnAlgorithm(columnPublicKey(), platform::KeyOperationType::encrypt, data);
}

platform::Bytes VelkSQLiteEncryptionManager::decrypt(const platform::Bytes& data) {
    return runColumnAlgorithm(columnPrivateKey(), platform::KeyOperationType::decrypt, data);
}

platform::Bytes VelkSQLiteEncryptionManager::runColumnAlgorithm(const std::optional<platform::KeyRef>& key,
                                                                platform::KeyOperationType operation,
                                                                const platform::Bytes& data) {
    const bool encrypting = operation == platform::KeyOperationType::encrypt;
    // The lazy getters swallow the reason a key is missing, so this is where its absence becomes
    // an error for the caller.
    if (!key) {
        throw invalidKey(std::string("Can't proceed with Decrypion because of No ") +
                         (encrypting ? "Public" : "Private") + " Key stored for existing Key Pair");
    }
    // Asked before the operation, so an unsuitable key is reported as a mismatch and not as a
    // general encryption failure.
    if (!key->isAlgorithmSupported(operation, kColumnAlgorithm)) {
        throw DeviceAuthenticatorError::securityError(SecurityError::secKeyTypeAndAlgorithmMismatch(
            std::string("Mismatch of key and ") + kColumnAlgorithmName + " algorithm"));
    }
    auto result = encrypting ? key->createEncryptedData(kColumnAlgorithm, data)
                             : key->createDecryptedData(kColumnAlgorithm, data);
    // A decryption failure includes data that was altered or was encrypted under another pair,
    // because GCM checks its tag before giving out plaintext.
    if (!result)
        throw encryptionFailure(result.error(), encrypting ? "Failed to encrypt data" : "Failed to decrypt data");
    return result.value();
}

}  // namespace velk::sdk
