#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/KeyCertificate.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainItem.h"
#include "Platform/KeychainStatus.h"
#include "Platform/KeychainStore.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/Result.h"

namespace platform {

// The dictionary of a key generation. The outer attributes hold the access group, tag and label that both
// halves get; the private and public attributes add to them per half. A half is stored as an item when its
// isPermanent (or the outer one) is true.
struct KeyGenerationParameters {
    KeyType keyType = KeyType::ecSecPrimeRandom;  // kSecAttrKeyType
    int keySizeInBits = 256;                      // kSecAttrKeySizeInBits: 256 (P-256) or 2048..4096 (RSA)
    KeychainAttributes attributes;
    KeychainAttributes privateKeyAttributes;  // kSecPrivateKeyAttrs
    KeychainAttributes publicKeyAttributes;   // kSecPublicKeyAttrs
    bool useDataProtectionKeychain = false;
};

// Keychain items: add, search, update and delete, with the status codes callers test.
//
// Access groups: the entitled groups come from the build (AppMetadata). A query without a group sees the
// items of every entitled group; an add without a group goes to the default (first) group; naming any other
// group answers errSecMissingEntitlement.
//
// Uniqueness (errSecDuplicateItem): a generic password by group, service and account; a key by group, key
// class, type, size, label, application tag and application label (the public key's hash); a certificate by
// group and DER bytes. Searches answer matches oldest first.
//
// User presence: an item whose access control asks for biometry, a passcode or user presence verifies the
// user through the query's authentication context (a fresh LAContext when none is given) before its data is
// returned; a key read by reference verifies when it signs or decrypts. An item behind an application
// password needs the context's application-password credential. Changing the access control of such an item
// takes the same, through the search query's context (or the changes' when the query has none).
//
// Current biometry set: an item given kSecAccessControlBiometryCurrentSet is bound to the fingers enrolled at
// that moment (LAContext::biometryDomainState). Once they change, using it (its data, a signature with its key,
// changing its access control) answers errSecItemNotFound without asking the user, unless an Or'd device-owner
// alternative lets it be used without biometry. Searching for it and deleting it still work.
//
// Thread-safe. Identity class: make with std::make_shared.
class Keychain {
public:
    Keychain(std::shared_ptr<KeychainStore> store, std::vector<std::string> entitledAccessGroups);

    // The process's keychain: the SQLite store at standardKeychainDatabasePath() with the build's groups,
    // made on first use, unless one was installed with setStandard().
    static std::shared_ptr<Keychain> standard();
    static void setStandard(std::shared_ptr<Keychain> keychain);
    // Lets go of the standard keychain's database, when one was opened: its log is written back into it. A later
    // use opens it again. For the end of the process.
    static void closeStandard();

    // Sets every item aside, kept under another name, when the store found that no master key at hand opens them
    // (KeychainStore::setAsideAfterLostMasterKey); the keychain then starts empty. Only on the user's word.
    [[nodiscard]] OSStatus setAsideAfterLostMasterKey();

    // SecItemAdd. *result receives what the add's return flags ask for.
    [[nodiscard]] OSStatus add(const KeychainQuery& attributes, KeychainItem* result = nullptr);
    // SecItemCopyMatching. errSecItemNotFound when nothing matches.
    [[nodiscard]] OSStatus copyMatching(const KeychainQuery& query, std::vector<KeychainItem>* result = nullptr);
    // SecItemUpdate: every match gets the changes (attributes and/or value data); the class cannot change.
    [[nodiscard]] OSStatus update(const KeychainQuery& query, const KeychainQuery& attributesToUpdate);
    // SecItemDelete: every match goes. errSecItemNotFound when nothing matches.
    [[nodiscard]] OSStatus deleteMatching(const KeychainQuery& query);

    // SecPKCS12Import into the keychain: the certificate as a certificate item and the private key as a
    // private-key item (sealed like every key, never exported), both with the attributes' label, group and
    // accessibility. The certificate leads to its key by the public key's SHA-1, the key item's application
    // label; a certificate search with canSign answers only certificates whose key is there. errSecParam when
    // the key is not the certificate's, errSecDuplicateItem when the certificate is stored already (a key
    // stored already is shared).
    [[nodiscard]] OSStatus addIdentity(const Identity& identity, const KeychainAttributes& attributes);

    // SecKeyCreateRandomKey: a new P-256 or RSA pair; the answer is the private key. A Secure Enclave token
    // is refused with errSecUnimplemented (there is none).
    Result<KeyRef, Error> createRandomKey(const KeyGenerationParameters& parameters);

    const std::vector<std::string>& entitledAccessGroups() const { return entitledAccessGroups_; }
    const std::string& defaultAccessGroup() const;

    // Whether keys can live in secure hardware: never here.
    static bool isSecureEnclaveAvailable() { return false; }

private:
    struct Impl;
    struct DecodedKeys;
    std::shared_ptr<KeychainStore> store_;
    std::vector<std::string> entitledAccessGroups_;
    // Keys decoded from their items, valid for one generation of the store: a key read a second time costs no
    // decoding, and a key's reference alone is answered without reading its secret again.
    std::shared_ptr<DecodedKeys> decodedKeys_;
};

// Installs a keychain as the standard one for the lifetime of the object and restores the previous one.
class ScopedStandardKeychain {
public:
    explicit ScopedStandardKeychain(std::shared_ptr<Keychain> keychain);
    ~ScopedStandardKeychain();
    ScopedStandardKeychain(const ScopedStandardKeychain&) = delete;
    ScopedStandardKeychain& operator=(const ScopedStandardKeychain&) = delete;

private:
    std::shared_ptr<Keychain> previous_;
};

}  // namespace platform
