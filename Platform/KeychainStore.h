#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/KeychainItem.h"
#include "Platform/KeychainStatus.h"
#include "Platform/SecretBytes.h"

// Where keychain items live. The Keychain does matching, access groups and user presence; a store keeps
// items, their attributes and their secrets, and runs each operation as one transaction.
namespace platform {

// An item as a store holds it. `id` is random, unique and never reused; it is the item's persistent
// reference and the associated data of its encrypted secret.
struct StoredKeychainItem {
    std::string id;
    KeychainAttributes attributes;
    // For an item under kSecAccessControlBiometryCurrentSet: the enrolled biometry when the item got that access
    // control (LAContext::biometryDomainState). No value for other items, and where it could not be told.
    std::optional<Bytes> biometryDomainState;
};

// The secret part of an item: value data (generic passwords, public keys, certificates) or a private key
// as PKCS#8, plus, for an item behind an application password, the salted PBKDF2 verifier of that password.
// Encrypted at rest by stores that persist.
struct KeychainSecret {
    SecretBytes data;
    std::optional<Bytes> applicationPasswordVerifier;
};

class KeychainStoreTransaction {
public:
    virtual ~KeychainStoreTransaction() = default;
    // Items of a class, oldest first. Attributes only: secrets are read one by one.
    [[nodiscard]] virtual OSStatus items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) = 0;
    [[nodiscard]] virtual OSStatus readSecret(const std::string& id, KeychainSecret* result) = 0;
    // Write operations (only in a write transaction).
    [[nodiscard]] virtual OSStatus insert(const StoredKeychainItem& item, const KeychainSecret& secret) = 0;
    // The item's attributes and the biometry it is bound to.
    [[nodiscard]] virtual OSStatus updateAttributes(const StoredKeychainItem& item) = 0;
    [[nodiscard]] virtual OSStatus updateSecret(const std::string& id, const KeychainSecret& secret) = 0;
    [[nodiscard]] virtual OSStatus remove(const std::string& id) = 0;
    // Stays the same while no item changes: what anything cached from the store is valid for. It moves on with
    // every committed write, here or, for a store shared between processes, in another process.
    virtual std::uint64_t generation() = 0;
};

class KeychainStore {
public:
    virtual ~KeychainStore() = default;
    // Runs body in one transaction, exclusive against other writers (other processes included) when write
    // is true. The transaction commits when body answers errSecSuccess and rolls back otherwise; the answer
    // is body's status, or the store's own failure. A read's body may run twice: first against what the store
    // has cached, then again in a transaction when it turns out to need the database; so it starts from nothing
    // each time and keeps nothing from a run that did not answer.
    [[nodiscard]] virtual OSStatus perform(bool write,
                                           const std::function<OSStatus(KeychainStoreTransaction&)>& body) = 0;
    // Sets the store's items aside when its master key was found lost (errSecInvalidKeychain: the key is gone from
    // where the store says it lives, or is not its key, while it holds items sealed under it): they are kept where
    // they were read from, under another name, and the store starts empty with a new key at its next write.
    // errSecParam when the key was not found lost; stores that keep no master key answer errSecUnimplemented.
    [[nodiscard]] virtual OSStatus setAsideAfterLostMasterKey() { return errSecUnimplemented; }
    // Lets go of what the store holds open (a database is closed and its log written back into it); the next
    // operation opens it again.
    virtual void close() {}
};

// Items in memory, gone with the process (tests).
std::shared_ptr<KeychainStore> makeInMemoryKeychainStore();

// Where the SQLite store keeps the master key that encrypts every secret.
enum class KeychainMasterKeyLocation {
    // The Secret Service (libsecret) when one answers on the session bus, else the key file. Chosen when the
    // database is created and recorded in it; later opens use the recorded place only.
    automatic,
    secretService,
    file,
};

struct SqliteKeychainStoreOptions {
    // The database; the master key file (when used) is "<database>.key" beside it.
    std::filesystem::path databasePath;
    KeychainMasterKeyLocation masterKeyLocation = KeychainMasterKeyLocation::automatic;
    // How long a write waits for another process's transaction.
    int busyTimeoutMilliseconds = 5000;
};

// "$XDG_DATA_HOME/quarnel/keychain.db"
std::filesystem::path standardKeychainDatabasePath();

// The persistent store: SQLite (WAL, mode 0600, busy time-out), every secret sealed with AES-256-GCM under
// the master key with the item id and its attributes as associated data. The database opens on first use and
// stays open; item lists are kept in memory until a write here or in another process (PRAGMA data_version)
// changes the database. Every store raises a shared write count ("<database>-writes", 0600) after each write it
// commits; while the count stays, a read that needs only cached lists is answered without a database transaction,
// and the database is looked at again at least once a second (how late a write by anything that does not raise
// the count shows). Files found with a wider mode than 0600 are put back to 0600. A master key is made
// for a database that holds no items: one that records none, or whose recorded key is gone or is not its key
// (nothing sealed under any key is lost); a key kept for it already (in the Secret Service or the key file) is
// then replaced, once the new one is stored. A file that is not a database at all is set aside
// ("<database>.unreadable-<time>", with its log) and a new database made. A database that cannot be opened answers
// errSecNotAvailable, or errSecFileAccessDenied when one of its files refuses this user; a master key that cannot be
// had answers errSecNotAvailable (Secret Service unreachable), errSecInteractionNotAllowed (Secret Service locked),
// errSecFileAccessDenied (its key file refused, see refusedKeychainKeyFile) or, while items are sealed under it,
// errSecInvalidKeychain (key gone or not this database's) to every operation that needs a secret, while
// attribute-only searches still work. A sealed secret that fails authentication is errSecDecode, for that item only.
std::shared_ptr<KeychainStore> makeSqliteKeychainStore(SqliteKeychainStoreOptions options);

// The first of the database's files (the database, its log, its shared memory) that is there but that this user
// cannot both read and write; none when each is absent or usable.
std::optional<std::filesystem::path> inaccessibleKeychainFile(const std::filesystem::path& database);

// The file that keeps the database's master key when it lives in a file rather than the Secret Service, when it is
// there but refused: this user cannot read it, or it is not a regular file of theirs that only they can read and
// write (mode 0600). The store then answers errSecFileAccessDenied to every operation that needs a secret.
std::optional<std::filesystem::path> refusedKeychainKeyFile(const std::filesystem::path& database);

// The Secret Service attributes under which the master key of a database is stored:
// "application" = "quarnel-keychain", "database" = the database path.
inline constexpr const char* kKeychainSecretServiceApplication = "quarnel-keychain";

}  // namespace platform
