#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "Platform/Date.h"
#include "Platform/Encoding.h"
#include "Platform/KeyRefInternal.h"
#include "Platform/KeychainMasterKey.h"
#include "Platform/KeychainStore.h"
#include "Platform/Paths.h"
#include "Platform/SharedWriteCount.h"
#include "Platform/Sqlite.h"
#include "Platform/SystemLog.h"

// The persistent keychain store.
//
// Layout: table `items` holds one row per item, its attributes in plain columns (they are not secret and the
// sqlite3 shell can show them) and its secret sealed in `secret`:
//     0x02 || 12-byte nonce || AES-256-GCM(master key, nonce, aad = bound attributes)(payload) || 16-byte tag
//     payload = 0x01 || u32 big-endian data length || data || application-password verifier (may be empty)
// The associated data binds the secret to its row: the item id and every attribute column but the dates, so
// a secret moved to another row, or a row whose account, group or access control was edited, fails to open.
// `biometry_domain_state` (the enrolled fingers an item under the current biometry set is bound to) joins the
// associated data only where it is set, so rows from before the column keep their seals; the column is added to
// such databases when they are opened, empty, and an item without it is bound to no particular fingers.
// Earlier databases sealed with the item id alone (format 0x01); such secrets are read once and resealed, and
// once none is left the master key check is resealed too, after which format 0x01 is refused.
// Table `meta` records where the master key lives ("master_key_location": "secret-service" or "file") and
// a value sealed under it ("master_key_check") that tells a wrong key from a damaged item, and whether old
// seals may still be read.
namespace platform {

namespace {

constexpr std::uint8_t kIdBoundSealFormat = 1;
constexpr std::uint8_t kSealFormat = 2;
constexpr std::uint8_t kPayloadFormat = 1;
constexpr std::size_t kNonceLength = 12;
constexpr const char* kLocationSecretService = "secret-service";
constexpr const char* kLocationFile = "file";
// The check sealed with the first is a database that may still hold secrets sealed with the item id alone.
constexpr const char* kIdBoundCheckAssociatedData = "quarnel keychain master key check";
constexpr const char* kCheckAssociatedData = "quarnel keychain master key check, attributes bound";
constexpr const char* kCheckPlaintext = "quarnel keychain";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS items (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    class INTEGER NOT NULL,
    access_group TEXT NOT NULL,
    service TEXT,
    account TEXT,
    label TEXT,
    application_tag BLOB,
    application_label BLOB,
    key_type INTEGER,
    key_size INTEGER,
    key_class INTEGER,
    can_sign INTEGER,
    accessible TEXT,
    access_control INTEGER,
    created REAL,
    modified REAL,
    secret BLOB NOT NULL,
    biometry_domain_state BLOB
);
CREATE INDEX IF NOT EXISTS items_by_class ON items (class, seq);
)sql";

constexpr const char* kItemColumns =
    "id, class, access_group, service, account, label, application_tag, application_label, key_type, key_size, "
    "key_class, can_sign, accessible, access_control, created, modified, biometry_domain_state";

// Databases made before items were bound to the enrolled biometry lack its column. Another process may add it at
// the same moment; the column being there is what counts.
void addBiometryDomainStateColumn(SqliteConnection& db) {
    const auto hasColumn = [&db] {
        return db.fetchOne("SELECT 1 AS found FROM pragma_table_info('items') WHERE name = 'biometry_domain_state'")
            .has_value();
    };
    if (hasColumn()) return;
    try {
        db.execute("ALTER TABLE items ADD COLUMN biometry_domain_state BLOB");
    } catch (const SqliteError&) {
        if (!hasColumn()) throw;
    }
}

void log(const std::string& message) {
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain", message);
}

OSStatus statusForSqlite(int code) {
    switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return errSecSuccess;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return errSecDecode;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return errSecNotAvailable;
        case SQLITE_FULL:
            return errSecIO;
        default:
            return errSecIO;
    }
}

// Why the database's folder took no write, from the failed call's errno: a full disk and a folder that refuses
// writes have statuses of their own, since only freeing space or restoring access helps there; anything else means
// no keychain can be reached.
OSStatus statusForWriteFailure(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return errSecDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return errSecWrPerm;
        default:
            return errSecNotAvailable;
    }
}

// The same for a database that SQLite could not open or prepare.
OSStatus statusForOpenFailure(int sqliteResult, const std::filesystem::path& folder) {
    switch (sqliteResult & 0xff) {
        case SQLITE_FULL:
            return errSecDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
            return ::access(folder.c_str(), W_OK) != 0 ? statusForWriteFailure(errno) : errSecNotAvailable;
        default:
            return statusForSqlite(sqliteResult) == errSecDecode ? errSecDecode : errSecNotAvailable;
    }
}

// The log line of a database that cannot be written, naming its folder.
void logUnwritable(OSStatus status, const std::filesystem::path& folder) {
    const std::string named = "The keychain database folder " + folder.string();
    if (status == errSecDiskFull) log(named + " cannot be written: the disk is full");
    if (status == errSecWrPerm) log(named + " does not accept writes");
}

// Runs a step of a transaction, answering a failure of SQLite with its status.
template <class Step>
OSStatus sqliteStatus(Step&& step) {
    try {
        return step();
    } catch (const SqliteError& error) {
        return statusForSqlite(error.resultCode());
    }
}

// Thrown out of a transaction's block to roll it back; the status is already known.
struct RolledBack {};

template <class E>
std::optional<std::int64_t> enumValue(const std::optional<E>& value) {
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

template <class E>
std::optional<E> enumFrom(const std::optional<std::int64_t>& value, std::int64_t last) {
    if (!value || *value < 0 || *value > last) return std::nullopt;
    return static_cast<E>(*value);
}

std::optional<std::int64_t> boolValue(const std::optional<bool>& value) {
    if (!value) return std::nullopt;
    return *value ? 1 : 0;
}

// Appends the columns of an item in the order of kItemColumns (id excluded).
void appendColumns(SqlitePositionalArguments& arguments, const StoredKeychainItem& item) {
    const auto& a = item.attributes;
    arguments.insert(
        arguments.end(),
        {enumValue(a.itemClass), a.accessGroup, a.service, a.account, a.label, a.applicationTag, a.applicationLabel,
         enumValue(a.keyType), a.keySizeInBits ? std::optional<std::int64_t>(*a.keySizeInBits) : std::nullopt,
         enumValue(a.keyClass), boolValue(a.canSign),
         a.accessible ? std::optional<std::string>(toString(*a.accessible)) : std::nullopt,
         a.accessControl ? std::optional<std::int64_t>(a.accessControl->flags()) : std::nullopt,
         a.creationDate ? std::optional<double>(a.creationDate->timeIntervalSince1970()) : std::nullopt,
         a.modificationDate ? std::optional<double>(a.modificationDate->timeIntervalSince1970()) : std::nullopt,
         item.biometryDomainState});
}

// Reads a row selected with kItemColumns; no value when the row cannot be a valid item.
std::optional<StoredKeychainItem> readItem(const SqliteRow& row) {
    StoredKeychainItem item;
    auto id = row.text("id");
    auto& a = item.attributes;
    a.itemClass = enumFrom<KeychainItemClass>(row.integer("class"), 2);
    a.accessGroup = row.text("access_group");
    if (!id || !a.itemClass || !a.accessGroup) return std::nullopt;
    item.id = *id;
    a.service = row.text("service");
    a.account = row.text("account");
    a.label = row.text("label");
    a.applicationTag = row.bytes("application_tag");
    a.applicationLabel = row.bytes("application_label");
    a.keyType = enumFrom<KeyType>(row.integer("key_type"), 1);
    if (auto size = row.integer("key_size")) a.keySizeInBits = static_cast<int>(*size);
    a.keyClass = enumFrom<KeyClass>(row.integer("key_class"), 1);
    if (auto canSign = row.integer("can_sign")) a.canSign = *canSign != 0;
    if (auto accessible = row.text("accessible")) a.accessible = keychainAccessibilityFromString(*accessible);
    if (auto flags = row.integer("access_control")) {
        auto control = SecAccessControl::createWithFlags(a.accessible.value_or(KeychainAccessibility::whenUnlocked),
                                                         static_cast<SecAccessControlCreateFlags>(*flags));
        if (!control) return std::nullopt;
        a.accessControl = control.value();
    }
    a.isPermanent = true;
    if (auto created = row.real("created")) a.creationDate = Date(*created);
    if (auto modified = row.real("modified")) a.modificationDate = Date(*modified);
    item.biometryDomainState = row.bytes("biometry_domain_state");
    return item;
}

// The associated data of a secret: the item id and the attribute columns but the dates, each as a presence
// byte and, when present, a 32-bit length and its bytes, in column order; then the enrolled biometry the item is
// bound to, only when it is.
Bytes boundAttributes(const StoredKeychainItem& item) {
    const auto& id = item.id;
    const auto& a = item.attributes;
    Bytes out = bytesFromString("quarnel keychain item");
    auto field = [&out](const std::optional<Bytes>& value) {
        out.push_back(value ? 1 : 0);
        if (!value) return;
        const auto length = static_cast<std::uint32_t>(value->size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), value->begin(), value->end());
    };
    auto text = [&field](const std::optional<std::string>& value) {
        field(value ? std::optional<Bytes>(bytesFromString(*value)) : std::nullopt);
    };
    auto number = [&text](const std::optional<std::int64_t>& value) {
        text(value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt);
    };
    text(id);
    number(enumValue(a.itemClass));
    text(a.accessGroup);
    text(a.service);
    text(a.account);
    text(a.label);
    field(a.applicationTag);
    field(a.applicationLabel);
    number(enumValue(a.keyType));
    number(a.keySizeInBits ? std::optional<std::int64_t>(*a.keySizeInBits) : std::nullopt);
    number(enumValue(a.keyClass));
    number(boolValue(a.canSign));
    text(a.accessible ? std::optional<std::string>(toString(*a.accessible)) : std::nullopt);
    number(a.accessControl ? std::optional<std::int64_t>(a.accessControl->flags()) : std::nullopt);
    if (item.biometryDomainState) field(item.biometryDomainState);
    return out;
}

SecretBytes encodePayload(const KeychainSecret& secret) {
    const std::size_t verifierSize =
        secret.applicationPasswordVerifier ? secret.applicationPasswordVerifier->size() : 0;
    SecretBytes payload(5 + secret.data.size() + verifierSize);
    std::uint8_t* out = payload.mutableData();
    out[0] = kPayloadFormat;
    const auto length = static_cast<std::uint32_t>(secret.data.size());
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::copy(secret.data.data(), secret.data.data() + secret.data.size(), out + 5);
    if (secret.applicationPasswordVerifier) {
        std::copy(secret.applicationPasswordVerifier->begin(), secret.applicationPasswordVerifier->end(),
                  out + 5 + secret.data.size());
    }
    return payload;
}

bool decodePayload(const SecretBytes& payload, KeychainSecret& secret) {
    const std::uint8_t* in = payload.data();
    if (payload.size() < 5 || in[0] != kPayloadFormat) return false;
    std::size_t length = 0;
    for (int i = 1; i <= 4; ++i) length = (length << 8) | in[i];
    if (length > payload.size() - 5) return false;
    secret.data = SecretBytes(in + 5, length);
    if (5 + length < payload.size()) {
        secret.applicationPasswordVerifier = Bytes(in + 5 + length, in + payload.size());
    } else {
        secret.applicationPasswordVerifier.reset();
    }
    return true;
}

bool seal(const SecretBytes& key, std::uint8_t format, const Bytes& associatedData, const SecretBytes& plaintext,
          Bytes& sealed) {
    Bytes nonce = randomBytes(kNonceLength);
    if (nonce.size() != kNonceLength) return false;
    sealed.assign(1, format);
    sealed.insert(sealed.end(), nonce.begin(), nonce.end());
    return key_internal::aesGcmSeal(key.bytes(), nonce, associatedData, plaintext.bytes(), sealed);
}

bool unseal(const SecretBytes& key, std::uint8_t format, const Bytes& associatedData, const Bytes& sealed,
            SecretBytes& plaintext) {
    if (sealed.size() < 1 + kNonceLength || sealed[0] != format) return false;
    const Bytes nonce(sealed.begin() + 1, sealed.begin() + 1 + kNonceLength);
    Bytes opened;
    const bool ok = key_internal::aesGcmOpen(key.bytes(), nonce, associatedData, sealed.data() + 1 + kNonceLength,
                                             sealed.size() - 1 - kNonceLength, opened);
    plaintext = SecretBytes(std::move(opened));
    return ok;
}

class SqliteKeychainStore;

class SqliteTransaction : public KeychainStoreTransaction {
public:
    SqliteTransaction(SqliteKeychainStore& store, SqliteConnection& db, bool write)
        : store_(store), db_(db), write_(write) {}

    OSStatus items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) override;
    OSStatus readSecret(const std::string& id, KeychainSecret* result) override;
    OSStatus insert(const StoredKeychainItem& item, const KeychainSecret& secret) override;
    OSStatus updateAttributes(const StoredKeychainItem& item) override;
    OSStatus updateSecret(const std::string& id, const KeychainSecret& secret) override;
    OSStatus remove(const std::string& id) override;
    std::uint64_t generation() override;

private:
    // The row of an item: its attributes and its sealed secret.
    OSStatus row(const std::string& id, StoredKeychainItem& item, Bytes& sealed);
    OSStatus open(const StoredKeychainItem& item, const Bytes& sealed, KeychainSecret& secret);
    OSStatus seal(const StoredKeychainItem& item, const KeychainSecret& secret, Bytes& sealed);
    OSStatus writeSecret(const std::string& id, const Bytes& sealed);

    SqliteKeychainStore& store_;
    SqliteConnection& db_;
    bool write_;
};

// A read answered from what the store has cached, without a database transaction. It serves item lists read
// before; anything else (a secret, a list not cached, a write) marks that the read needs the database, and the
// store runs the read's body again in a transaction.
class CachedReadTransaction : public KeychainStoreTransaction {
public:
    explicit CachedReadTransaction(SqliteKeychainStore& store) : store_(store) {}

    OSStatus items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) override;
    OSStatus readSecret(const std::string&, KeychainSecret*) override { return needsDatabase(); }
    OSStatus insert(const StoredKeychainItem&, const KeychainSecret&) override { return needsDatabase(); }
    OSStatus updateAttributes(const StoredKeychainItem&) override { return needsDatabase(); }
    OSStatus updateSecret(const std::string&, const KeychainSecret&) override { return needsDatabase(); }
    OSStatus remove(const std::string&) override { return needsDatabase(); }
    std::uint64_t generation() override;

    bool neededDatabase() const { return neededDatabase_; }

private:
    OSStatus needsDatabase() {
        neededDatabase_ = true;
        return errSecNotAvailable;
    }

    SqliteKeychainStore& store_;
    bool neededDatabase_ = false;
};

class SqliteKeychainStore : public KeychainStore {
public:
    explicit SqliteKeychainStore(SqliteKeychainStoreOptions options) : options_(std::move(options)) {}

    OSStatus perform(bool write, const std::function<OSStatus(KeychainStoreTransaction&)>& body) override {
        std::lock_guard lock(mutex_);
        if (OSStatus opened = open(); opened != errSecSuccess) return opened;
        if (damaged_) return errSecInvalidKeychain;
        if (!write) {
            if (const auto answered = readFromCache(body)) return *answered;
        }
        createdKeyLocation_.reset();
        // Taken before the transaction: a write that raises it after this is seen by the next read.
        const std::uint64_t writesBefore = writeCount_ ? writeCount_->load() : 0;
        bool begun = false;
        OSStatus status = errSecSuccess;
        const auto transaction = [&](SqliteConnection& db) {
            begun = true;
            changed_ = false;
            status = followOtherConnections(db);
            if (status == errSecSuccess) {
                SqliteTransaction operations(*this, db, write);
                status = body(operations);
            }
            if (status != errSecSuccess) throw RolledBack{};
        };
        try {
            if (write) {
                pool_->write(transaction);
            } else {
                pool_->read(transaction);
            }
        } catch (const RolledBack&) {
        } catch (const SqliteError& error) {
            // The transaction could not begin, or its commit failed.
            status = statusForSqlite(error.resultCode());
        } catch (...) {
            if (begun) afterRollback();
            throw;
        }
        if (!begun) return status;
        if (status != errSecSuccess) {
            afterRollback();
        } else if (changed_) {
            forgetItems();
            // Other processes, and this store's next read, look at the database again.
            if (writeCount_) writeCount_->raise();
            cacheConfirmed_ = false;
        } else if (!write) {
            // What is cached now matches the database as of a count no newer than this one.
            seenWriteCount_ = writesBefore;
            cacheConfirmedAt_ = coarseMonotonicTime();
            cacheConfirmed_ = true;
        }
        if (status == errSecSuccess && legacyPending_ && !masterKey_.empty()) resealIdBoundSecrets();
        return status;
    }

    OSStatus setAsideAfterLostMasterKey() override {
        std::lock_guard lock(mutex_);
        if (OSStatus opened = open(); opened != errSecSuccess) return opened;
        if (!keyLost_) return errSecParam;
        closeDatabase();
        return setAsideFiles("unopenable") ? errSecSuccess : errSecIO;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closeDatabase();
    }

    std::uint64_t generation() const { return generation_; }
    bool acceptsIdBoundSeals() const { return acceptsIdBoundSeals_; }
    void noteIdBoundSeal() { legacyPending_ = true; }

    // Item lists read in the current generation.
    std::map<KeychainItemClass, std::vector<StoredKeychainItem>>& itemCache() { return itemCache_; }
    // Every write: cached lists no longer hold, and the generation moves on at commit.
    void noteChange() {
        changed_ = true;
        itemCache_.clear();
    }

    // The master key, fetched from where the database says it lives; on a database that has none yet (only in
    // a write transaction), a new one is made and recorded.
    OSStatus masterKey(SqliteConnection& db, bool mayCreate, const SecretBytes** key) {
        if (masterKey_.empty()) {
            // Found lost once, the key is not looked for again until the store is closed or set aside: each look may
            // wait on the Secret Service, and nothing but the user's word changes the answer.
            if (keyLost_) return errSecInvalidKeychain;
            auto location = meta(db, "master_key_location");
            OSStatus status = errSecSuccess;
            if (location) {
                status = fetchMasterKey(db, stringFromBytes(*location));
                if (status == errSecInvalidKeychain) status = afterLostKey(db, mayCreate);
            } else if (!holdsItems(db)) {
                status = mayCreate ? createMasterKey(db) : errSecNotAvailable;
            } else {
                log("The keychain database holds items but records no master key");
                status = afterLostKey(db, mayCreate);
            }
            if (status != errSecSuccess) return status;
        }
        *key = &masterKey_;
        return errSecSuccess;
    }

private:
    // How long cached item lists are trusted without a look at the database while the write count stays: the
    // bound on how late a write by anything that does not raise the count (an older build, a crash between
    // commit and count) shows.
    static constexpr std::chrono::seconds kCacheRecheckInterval{1};

    // Runs a read's body from the cache when no write raised the count since the database was last read and the
    // body needs nothing but cached lists; no answer when the database must be read.
    std::optional<OSStatus> readFromCache(const std::function<OSStatus(KeychainStoreTransaction&)>& body) {
        if (!writeCount_ || !cacheConfirmed_ || writeCount_->load() != seenWriteCount_ ||
            coarseMonotonicTime() - cacheConfirmedAt_ >= kCacheRecheckInterval) {
            return std::nullopt;
        }
        CachedReadTransaction transaction(*this);
        const OSStatus status = body(transaction);
        if (transaction.neededDatabase()) return std::nullopt;
        return status;
    }

    // The count every store on this database raises after a committed write, in "<database>-writes" (0600). Where
    // it cannot be had, every read reads the database.
    void mapWriteCount() {
        auto file = options_.databasePath;
        file += "-writes";
        if (restrictFile(file, /*create=*/true) != errSecSuccess) return;
        // Nothing locks this file, so an ordinary descriptor may be closed once the count is mapped.
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;
        writeCount_ = SharedWriteCount::map(fd);
        ::close(fd);
    }

    // Existing files are looked at through O_PATH descriptors: closing one releases none of the POSIX locks this
    // process's connections hold on the file, where closing an ordinary descriptor would drop them all. Only a file
    // made here, which nobody can have locked yet, is opened for real.
    OSStatus restrictFile(const std::filesystem::path& file, bool create) {
        int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            if (!create) return errSecSuccess;
            const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (made >= 0) {
                ::close(made);
                return errSecSuccess;
            }
            if (errno != EEXIST) {
                const OSStatus status = statusForWriteFailure(errno);
                log("The keychain database cannot be made");
                logUnwritable(status, file.parent_path());
                return status;
            }
            fd = ::open(file.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0) {
            log("The keychain database cannot be opened");
            return errSecNotAvailable;
        }
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (regular && (info.st_mode & 0177) != 0) {
            // An O_PATH descriptor takes no fchmod; its /proc link names this very file, never a swapped-in one.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::chmod(self.c_str(), 0600) == 0) {
                log("A keychain database file others could reach was put back to mode 0600");
            }
        }
        ::close(fd);
        if (!regular) log("The keychain database is not a regular file");
        return regular ? errSecSuccess : errSecNotAvailable;
    }

    OSStatus open() {
        if (pool_ || damaged_) return errSecSuccess;
        const auto& path = options_.databasePath;
        if (path.empty()) return errSecNotAvailable;
        if (!createDirectories(path.parent_path())) {
            const OSStatus status = statusForWriteFailure(errno);
            log("The keychain database folder cannot be made");
            logUnwritable(status, path.parent_path());
            return status;
        }
        // Made by us first, so that the file never exists with a wider mode; SQLite gives its WAL and shared-
        // memory files the mode of the database. Files found with a wider mode are put back to 0600.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto file = path;
            file += suffix;
            VELK_RETURN_IF_FAILED(restrictFile(file, /*create=*/*suffix == '\0'));
        }
        try {
            pool_ = openPool();
        } catch (const SqliteError& error) {
            log("The keychain database cannot be opened or prepared (SQLite result " +
                std::to_string(error.resultCode()) + ")");
            OSStatus status = statusForOpenFailure(error.resultCode(), path.parent_path());
            if (status == errSecDecode) {
                if (holdsNothingReadable(error.resultCode())) return startOverFromNonDatabase();
                noteDamaged();
                return errSecSuccess;  // every operation answers that the keychain is damaged
            }
            if (status == errSecNotAvailable) status = fileAccessStatus();
            logUnwritable(status, path.parent_path());
            return status;
        }
        mapWriteCount();
        checkIntact();
        return errSecSuccess;
    }

    // A database cut short or damaged inside may still hold items that can be read: it is left as it is, and every
    // operation answers errSecInvalidKeychain, until it is set aside on the user's word.
    void checkIntact() {
        bool intact = false;
        try {
            pool_->read([&](SqliteConnection& db) {
                const auto row = db.fetchOne("PRAGMA quick_check(1)");
                intact = row && row->text("quick_check") == std::optional<std::string>("ok");
            });
        } catch (const SqliteError& error) {
            if (statusForSqlite(error.resultCode()) != errSecDecode) return;  // busy, say: looked at next time
        }
        if (!intact) noteDamaged();
    }

    void noteDamaged() {
        log("The keychain database is damaged; it is kept as it is until the keys are reset");
        damaged_ = true;
        keyLost_ = true;
    }

    // Whether a database SQLite refused holds nothing any key could open: it is not a database at all, or it is
    // shorter than the smallest page a database has.
    bool holdsNothingReadable(int sqliteResult) const {
        constexpr std::uintmax_t kSmallestPage = 512;
        std::error_code error;
        const auto size = std::filesystem::file_size(options_.databasePath, error);
        return (sqliteResult & 0xff) == SQLITE_NOTADB || (!error && size < kSmallestPage);
    }

    std::shared_ptr<SqlitePool> openPool() {
        SqliteConfiguration configuration;
        configuration.busyTimeout = std::chrono::milliseconds(options_.busyTimeoutMilliseconds);
        // One connection for reads and writes: the item cache follows data_version, which this connection's
        // own commits leave as it is.
        configuration.maximumReaderCount = 0;
        configuration.prepareConnection = [](SqliteConnection& db) {
            db.executeScript(kSchema);
            addBiometryDomainStateColumn(db);
        };
        return SqlitePool::open(options_.databasePath, std::move(configuration));
    }

    // A file that SQLite does not take for a database (garbage, or cut short before its first page was whole) holds
    // nothing any key could open: it is kept under another name, and a new database is made in its place.
    OSStatus startOverFromNonDatabase() {
        log("The keychain database is not a database; it is set aside and a new one is made");
        if (!setAsideFiles("unreadable")) return errSecNotAvailable;
        VELK_RETURN_IF_FAILED(restrictFile(options_.databasePath, /*create=*/true));
        try {
            pool_ = openPool();
        } catch (const SqliteError& error) {
            log("The new keychain database cannot be opened or prepared (SQLite result " +
                std::to_string(error.resultCode()) + ")");
            return statusForOpenFailure(error.resultCode(), options_.databasePath.parent_path());
        }
        mapWriteCount();
        return errSecSuccess;
    }

    // errSecFileAccessDenied, with the file named in the log, when one of the database's files refuses this user;
    // errSecNotAvailable otherwise.
    OSStatus fileAccessStatus() const {
        const auto file = inaccessibleKeychainFile(options_.databasePath);
        if (!file) return errSecNotAvailable;
        log("The keychain file " + file->string() + " cannot be read or written by this user");
        return errSecFileAccessDenied;
    }

    // Renames the database and its log files to "<database>.<reason>-<seconds since 1970>"; false when the database
    // itself stays where it was.
    bool setAsideFiles(const char* reason) const {
        const auto& path = options_.databasePath;
        auto aside = path;
        aside += std::string(".") + reason + "-" + std::to_string(::time(nullptr));
        bool moved = true;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto from = path;
            from += suffix;
            auto to = aside;
            to += suffix;
            if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT && *suffix == '\0') moved = false;
        }
        log(moved ? "The keychain database was set aside as " + aside.string()
                  : "The keychain database could not be set aside");
        return moved;
    }

    void closeDatabase() {
        pool_.reset();
        damaged_ = false;
        keyLost_ = false;
        masterKey_.clear();
        dataVersion_.reset();
        forgetItems();
    }

    // Another connection's commit (another process, or another store on the same file) changes data_version:
    // what was cached from the database no longer holds.
    OSStatus followOtherConnections(SqliteConnection& db) {
        return sqliteStatus([&] {
            const auto row = db.fetchOne("PRAGMA data_version");
            const auto version = row ? row->integer("data_version") : std::nullopt;
            if (version != dataVersion_) {
                dataVersion_ = version;
                forgetItems();
            }
            return errSecSuccess;
        });
    }

    void forgetItems() {
        itemCache_.clear();
        ++generation_;
        cacheConfirmed_ = false;
    }

    // After a transaction rolled back: nothing cached from it holds, and a key made for it was recorded only
    // in it, so nothing is sealed under that key.
    void afterRollback() {
        forgetItems();
        if (createdKeyLocation_) discardCreatedKey();
    }

    static std::optional<Bytes> meta(SqliteConnection& db, const char* name) {
        try {
            auto row = db.fetchOne("SELECT value FROM meta WHERE name = ?", SqlitePositionalArguments{name});
            return row ? row->bytes("value") : std::nullopt;
        } catch (const SqliteError&) {
            return std::nullopt;
        }
    }

    static bool setMeta(SqliteConnection& db, const char* name, const Bytes& value) {
        return sqliteStatus([&] {
                   db.execute("INSERT OR REPLACE INTO meta (name, value) VALUES (?, ?)",
                              SqlitePositionalArguments{name, value});
                   return errSecSuccess;
               }) == errSecSuccess;
    }

    static bool holdsItems(SqliteConnection& db) {
        try {
            return db.fetchOne("SELECT 1 AS found FROM items LIMIT 1").has_value();
        } catch (const SqliteError&) {
            return true;  // what cannot be told is taken to be there
        }
    }

    // The master key the database records is gone, or is not its key. With no items there is nothing sealed under
    // it to lose, and a write makes a new key; otherwise the items stay as they are until they are set aside.
    OSStatus afterLostKey(SqliteConnection& db, bool mayCreate) {
        if (!holdsItems(db)) {
            if (!mayCreate) return errSecNotAvailable;
            log("The keychain database holds no items: a new master key is made for it");
            return createMasterKey(db);
        }
        log("The keychain database holds items that no master key at hand opens");
        keyLost_ = true;
        return errSecInvalidKeychain;
    }

    OSStatus fetchMasterKey(SqliteConnection& db, const std::string& location) {
        keychain_master_key::Outcome outcome;
        if (location == kLocationSecretService) {
            outcome = keychain_master_key::fetchFromSecretService(options_.databasePath);
        } else if (location == kLocationFile) {
            outcome = keychain_master_key::fetchFromFile(options_.databasePath);
        } else {
            log("The keychain database names an unknown master key location");
            return errSecNotAvailable;
        }
        if (outcome.status == errSecItemNotFound) return errSecInvalidKeychain;
        if (outcome.status != errSecSuccess) return outcome.status;
        auto check = meta(db, "master_key_check");
        SecretBytes plaintext;
        if (check && unseal(outcome.key, kSealFormat, bytesFromString(kCheckAssociatedData), *check, plaintext)) {
            acceptsIdBoundSeals_ = false;
        } else if (check && unseal(outcome.key, kIdBoundSealFormat, bytesFromString(kIdBoundCheckAssociatedData),
                                   *check, plaintext)) {
            acceptsIdBoundSeals_ = true;
            legacyPending_ = true;
        } else {
            log("The keychain master key does not belong to this database");
            return errSecInvalidKeychain;
        }
        masterKey_ = std::move(outcome.key);
        return errSecSuccess;
    }

    // Only for a database that holds no items, so that nothing is sealed under a key kept for it already (the
    // database was made anew, emptied, or lost its log): such a key is replaced, once the new one is stored.
    OSStatus createMasterKey(SqliteConnection& db) {
        constexpr bool kReplaceExisting = true;
        keychain_master_key::Outcome outcome{errSecNotAvailable, {}};
        const char* location = kLocationFile;
        const auto where = options_.masterKeyLocation;
        if (where == KeychainMasterKeyLocation::secretService ||
            (where == KeychainMasterKeyLocation::automatic && keychain_master_key::sessionBusAvailable())) {
            outcome = keychain_master_key::createInSecretService(options_.databasePath, kReplaceExisting);
            location = kLocationSecretService;
            if (outcome.status != errSecSuccess && where == KeychainMasterKeyLocation::automatic) {
                log("The Secret Service did not take the keychain master key; using a key file");
            }
        }
        if (outcome.status != errSecSuccess && where != KeychainMasterKeyLocation::secretService) {
            outcome = keychain_master_key::createInFile(options_.databasePath, kReplaceExisting);
            location = kLocationFile;
        }
        if (outcome.status != errSecSuccess) return outcome.status;
        createdKeyLocation_ = location;
        Bytes check;
        if (!seal(outcome.key, kSealFormat, bytesFromString(kCheckAssociatedData),
                  SecretBytes(bytesFromString(kCheckPlaintext)), check) ||
            !setMeta(db, "master_key_location", bytesFromString(location)) || !setMeta(db, "master_key_check", check)) {
            return errSecIO;
        }
        masterKey_ = std::move(outcome.key);
        acceptsIdBoundSeals_ = false;
        return errSecSuccess;
    }

    void discardCreatedKey() {
        if (*createdKeyLocation_ == std::string(kLocationSecretService)) {
            keychain_master_key::discardFromSecretService(options_.databasePath);
        } else {
            keychain_master_key::discardFromFile(options_.databasePath);
        }
        createdKeyLocation_.reset();
        masterKey_.clear();
    }

    // Reseals, in a transaction of its own, every secret still sealed with the item id alone; when none is
    // left, reseals the master key check so that such seals are refused from then on. A busy database or a
    // failure leaves it for a later operation.
    void resealIdBoundSecrets() {
        try {
            pool_->write([&](SqliteConnection& db) {
                bool complete = true;
                const std::string sql =
                    std::string("SELECT ") + kItemColumns + ", secret FROM items WHERE substr(secret, 1, 1) = x'01'";
                std::vector<std::pair<std::string, Bytes>> resealed;
                for (const auto& row : db.fetchAll(sql)) {
                    auto item = readItem(row);
                    auto sealed = row.bytes("secret");
                    SecretBytes payload;
                    if (!item || !sealed ||
                        !unseal(masterKey_, kIdBoundSealFormat, bytesFromString(item->id), *sealed, payload)) {
                        log("A keychain item's secret failed authentication and stays as it is");
                        continue;
                    }
                    Bytes fresh;
                    if (!seal(masterKey_, kSealFormat, boundAttributes(*item), payload, fresh)) {
                        complete = false;
                        continue;
                    }
                    resealed.emplace_back(item->id, std::move(fresh));
                }
                for (const auto& [id, fresh] : resealed) {
                    db.execute("UPDATE items SET secret = ? WHERE id = ?", SqlitePositionalArguments{fresh, id});
                }
                Bytes check;
                complete = complete &&
                           seal(masterKey_, kSealFormat, bytesFromString(kCheckAssociatedData),
                                SecretBytes(bytesFromString(kCheckPlaintext)), check) &&
                           setMeta(db, "master_key_check", check);
                if (!complete) throw RolledBack{};
            });
        } catch (const RolledBack&) {
            return;
        } catch (const SqliteError&) {
            return;
        }
        legacyPending_ = false;
        acceptsIdBoundSeals_ = false;
        forgetItems();
        if (writeCount_) writeCount_->raise();
    }

    SqliteKeychainStoreOptions options_;
    std::mutex mutex_;
    std::shared_ptr<SqlitePool> pool_;
    SecretBytes masterKey_;
    std::optional<std::string> createdKeyLocation_;
    std::optional<std::int64_t> dataVersion_;
    std::uint64_t generation_ = 0;
    bool changed_ = false;
    bool acceptsIdBoundSeals_ = false;
    bool legacyPending_ = false;
    // The last look for the master key found it gone, or not this database's, while items are sealed under it; or
    // the database is damaged.
    bool keyLost_ = false;
    bool damaged_ = false;
    std::map<KeychainItemClass, std::vector<StoredKeychainItem>> itemCache_;
    std::unique_ptr<SharedWriteCount> writeCount_;
    // The write count when the cache was last confirmed against the database, and when that was.
    std::uint64_t seenWriteCount_ = 0;
    std::chrono::nanoseconds cacheConfirmedAt_{};
    bool cacheConfirmed_ = false;
};

OSStatus CachedReadTransaction::items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) {
    const auto& cache = store_.itemCache();
    const auto cached = cache.find(itemClass);
    if (cached == cache.end()) return needsDatabase();
    *result = cached->second;
    return errSecSuccess;
}

std::uint64_t CachedReadTransaction::generation() {
    return store_.generation();
}

OSStatus SqliteTransaction::items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) {
    auto& cache = store_.itemCache();
    if (auto cached = cache.find(itemClass); cached != cache.end()) {
        *result = cached->second;
        return errSecSuccess;
    }
    const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE class = ? ORDER BY seq";
    return sqliteStatus([&] {
        auto rows = db_.fetchAll(sql, SqlitePositionalArguments{static_cast<std::int64_t>(itemClass)});
        result->clear();
        for (const auto& row : rows) {
            auto item = readItem(row);
            if (!item) {
                log("A keychain item with damaged attributes was skipped");
                continue;
            }
            result->push_back(std::move(*item));
        }
        cache[itemClass] = *result;
        return errSecSuccess;
    });
}

std::uint64_t SqliteTransaction::generation() {
    return store_.generation();
}

OSStatus SqliteTransaction::row(const std::string& id, StoredKeychainItem& item, Bytes& sealed) {
    const std::string sql = std::string("SELECT ") + kItemColumns + ", secret FROM items WHERE id = ?";
    return sqliteStatus([&] {
        auto found = db_.fetchOne(sql, SqlitePositionalArguments{id});
        if (!found) return errSecItemNotFound;
        auto read = readItem(*found);
        auto secret = found->bytes("secret");
        if (!read || !secret) {
            log("A keychain item is damaged");
            return errSecDecode;
        }
        item = std::move(*read);
        sealed = std::move(*secret);
        return errSecSuccess;
    });
}

OSStatus SqliteTransaction::open(const StoredKeychainItem& item, const Bytes& sealed, KeychainSecret& secret) {
    const SecretBytes* key = nullptr;
    VELK_RETURN_IF_FAILED(store_.masterKey(db_, false, &key));
    SecretBytes payload;
    bool opened = unseal(*key, kSealFormat, boundAttributes(item), sealed, payload);
    if (!opened && store_.acceptsIdBoundSeals() &&
        unseal(*key, kIdBoundSealFormat, bytesFromString(item.id), sealed, payload)) {
        opened = true;
        store_.noteIdBoundSeal();
    }
    if (!opened) {
        log("A keychain item's secret failed authentication");
        return errSecDecode;
    }
    return decodePayload(payload, secret) ? errSecSuccess : errSecDecode;
}

OSStatus SqliteTransaction::seal(const StoredKeychainItem& item, const KeychainSecret& secret, Bytes& sealed) {
    const SecretBytes* key = nullptr;
    VELK_RETURN_IF_FAILED(store_.masterKey(db_, true, &key));
    const bool ok = ::platform::seal(*key, kSealFormat, boundAttributes(item), encodePayload(secret), sealed);
    return ok ? errSecSuccess : errSecAllocate;
}

OSStatus SqliteTransaction::writeSecret(const std::string& id, const Bytes& sealed) {
    return sqliteStatus([&] {
        db_.execute("UPDATE items SET secret = ? WHERE id = ?", SqlitePositionalArguments{sealed, id});
        return db_.changes() == 1 ? errSecSuccess : errSecItemNotFound;
    });
}

OSStatus SqliteTransaction::readSecret(const std::string& id, KeychainSecret* result) {
    StoredKeychainItem item;
    Bytes sealed;
    VELK_RETURN_IF_FAILED(row(id, item, sealed));
    return open(item, sealed, *result);
}

OSStatus SqliteTransaction::insert(const StoredKeychainItem& item, const KeychainSecret& secret) {
    if (!write_) return errSecParam;
    store_.noteChange();
    Bytes sealed;
    VELK_RETURN_IF_FAILED(seal(item, secret, sealed));
    const std::string sql = std::string("INSERT INTO items (") + kItemColumns +
                            ", secret) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    SqlitePositionalArguments arguments{item.id};
    appendColumns(arguments, item);
    arguments.emplace_back(sealed);
    return sqliteStatus([&] {
        db_.execute(sql, arguments);
        return errSecSuccess;
    });
}

OSStatus SqliteTransaction::updateAttributes(const StoredKeychainItem& item) {
    if (!write_) return errSecParam;
    store_.noteChange();
    StoredKeychainItem current;
    Bytes sealed;
    VELK_RETURN_IF_FAILED(row(item.id, current, sealed));
    // The secret is bound to the attributes: new ones reseal it.
    std::optional<Bytes> resealed;
    if (boundAttributes(current) != boundAttributes(item)) {
        KeychainSecret secret;
        VELK_RETURN_IF_FAILED(open(current, sealed, secret));
        resealed.emplace();
        VELK_RETURN_IF_FAILED(seal(item, secret, *resealed));
    }
    SqlitePositionalArguments arguments;
    appendColumns(arguments, item);
    arguments.emplace_back(item.id);
    VELK_RETURN_IF_FAILED(sqliteStatus([&] {
        db_.execute(
            "UPDATE items SET class = ?, access_group = ?, service = ?, account = ?, label = ?, "
            "application_tag = ?, application_label = ?, key_type = ?, key_size = ?, key_class = ?, "
            "can_sign = ?, accessible = ?, access_control = ?, created = ?, modified = ?, "
            "biometry_domain_state = ? WHERE id = ?",
            arguments);
        return db_.changes() == 1 ? errSecSuccess : errSecItemNotFound;
    }));
    return resealed ? writeSecret(item.id, *resealed) : errSecSuccess;
}

OSStatus SqliteTransaction::updateSecret(const std::string& id, const KeychainSecret& secret) {
    if (!write_) return errSecParam;
    store_.noteChange();
    StoredKeychainItem item;
    Bytes sealed;
    VELK_RETURN_IF_FAILED(row(id, item, sealed));
    Bytes fresh;
    VELK_RETURN_IF_FAILED(seal(item, secret, fresh));
    return writeSecret(id, fresh);
}

OSStatus SqliteTransaction::remove(const std::string& id) {
    if (!write_) return errSecParam;
    store_.noteChange();
    return sqliteStatus([&] {
        db_.execute("DELETE FROM items WHERE id = ?", SqlitePositionalArguments{id});
        return db_.changes() == 1 ? errSecSuccess : errSecItemNotFound;
    });
}

}  // namespace

std::optional<std::filesystem::path> inaccessibleKeychainFile(const std::filesystem::path& database) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto file = database;
        file += suffix;
        if (::access(file.c_str(), R_OK | W_OK) != 0 && errno != ENOENT) return file;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> refusedKeychainKeyFile(const std::filesystem::path& database) {
    return keychain_master_key::refusedKeyFile(database);
}

std::shared_ptr<KeychainStore> makeSqliteKeychainStore(SqliteKeychainStoreOptions options) {
    return std::make_shared<SqliteKeychainStore>(std::move(options));
}

}  // namespace platform
