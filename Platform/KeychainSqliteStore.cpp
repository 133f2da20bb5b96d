#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

#include "Platform/Encoding.h"
#include "Platform/KeyRefInternal.h"
#include "Platform/KeychainMasterKey.h"
#include "Platform/KeychainStore.h"
#include "Platform/Paths.h"
#include "Platform/SystemLog.h"

// The persistent keychain store.
//
// Layout: table `items` holds one row per item, its attributes in plain columns (they are not secret and the
// sqlite3 shell can show them) and its secret sealed in `secret`:
//     0x01 || 12-byte nonce || AES-256-GCM(master key, nonce, aad = item id)(payload) || 16-byte tag
//     payload = 0x01 || u32 big-endian data length || data || application-password verifier (may be empty)
// Table `meta` records where the master key lives ("master_key_location": "secret-service" or "file") and
// a value sealed under it ("master_key_check") that tells a wrong key from a damaged item.
namespace platform {

namespace {

constexpr std::uint8_t kSealFormat = 1;
constexpr std::uint8_t kPayloadFormat = 1;
constexpr std::size_t kNonceLength = 12;
constexpr const char* kLocationSecretService = "secret-service";
constexpr const char* kLocationFile = "file";
constexpr const char* kCheckAssociatedData = "quarnel keychain master key check";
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
    secret BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS items_by_class ON items (class, seq);
)sql";

constexpr const char* kItemColumns =
    "id, class, access_group, service, account, label, application_tag, application_label, key_type, key_size, "
    "key_class, can_sign, accessible, access_control, created, modified";

void log(const std::string& message) {
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain", message);
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void bindText(int index, const std::optional<std::string>& value) {
        if (value) {
            sqlite3_bind_text(statement_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    void bindBlob(int index, const std::optional<Bytes>& value) {
        if (value) {
            // A zero-length blob stays a blob (not NULL): an empty tag differs from no tag.
            sqlite3_bind_blob(statement_, index, value->empty() ? "" : static_cast<const void*>(value->data()),
                              static_cast<int>(value->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    void bindInteger(int index, const std::optional<std::int64_t>& value) {
        if (value) {
            sqlite3_bind_int64(statement_, index, *value);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    void bindReal(int index, const std::optional<double>& value) {
        if (value) {
            sqlite3_bind_double(statement_, index, *value);
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }

    std::optional<std::string> text(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::optional<Bytes> blob(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        return data ? Bytes(data, data + length) : Bytes();
    }
    std::optional<std::int64_t> integer(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(statement_, column);
    }
    std::optional<double> real(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(statement_, column);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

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

// Binds the attribute columns in the order of kItemColumns, starting at index first (id excluded).
void bindAttributes(Statement& statement, int first, const KeychainAttributes& a) {
    statement.bindInteger(first, enumValue(a.itemClass));
    statement.bindText(first + 1, a.accessGroup);
    statement.bindText(first + 2, a.service);
    statement.bindText(first + 3, a.account);
    statement.bindText(first + 4, a.label);
    statement.bindBlob(first + 5, a.applicationTag);
    statement.bindBlob(first + 6, a.applicationLabel);
    statement.bindInteger(first + 7, enumValue(a.keyType));
    statement.bindInteger(first + 8, a.keySizeInBits ? std::optional<std::int64_t>(*a.keySizeInBits) : std::nullopt);
    statement.bindInteger(first + 9, enumValue(a.keyClass));
    statement.bindInteger(first + 10, boolValue(a.canSign));
    statement.bindText(first + 11, a.accessible ? std::optional<std::string>(toString(*a.accessible)) : std::nullopt);
    statement.bindInteger(first + 12,
                          a.accessControl ? std::optional<std::int64_t>(a.accessControl->flags()) : std::nullopt);
    statement.bindReal(first + 13,
                       a.creationDate ? std::optional<double>(a.creationDate->timeIntervalSince1970()) : std::nullopt);
    statement.bindReal(first + 14, a.modificationDate
                                       ? std::optional<double>(a.modificationDate->timeIntervalSince1970())
                                       : std::nullopt);
}

// Reads a row selected with kItemColumns; no value when the row cannot be a valid item.
std::optional<StoredKeychainItem> readItem(const Statement& row) {
    StoredKeychainItem item;
    auto id = row.text(0);
    auto& a = item.attributes;
    a.itemClass = enumFrom<KeychainItemClass>(row.integer(1), 2);
    a.accessGroup = row.text(2);
    if (!id || !a.itemClass || !a.accessGroup) return std::nullopt;
    item.id = *id;
    a.service = row.text(3);
    a.account = row.text(4);
    a.label = row.text(5);
    a.applicationTag = row.blob(6);
    a.applicationLabel = row.blob(7);
    a.keyType = enumFrom<KeyType>(row.integer(8), 1);
    if (auto size = row.integer(9)) a.keySizeInBits = static_cast<int>(*size);
    a.keyClass = enumFrom<KeyClass>(row.integer(10), 1);
    if (auto canSign = row.integer(11)) a.canSign = *canSign != 0;
    if (auto accessible = row.text(12)) a.accessible = keychainAccessibilityFromString(*accessible);
    if (auto flags = row.integer(13)) {
        auto control = SecAccessControl::createWithFlags(a.accessible.value_or(KeychainAccessibility::whenUnlocked),
                                                         static_cast<SecAccessControlCreateFlags>(*flags));
        if (!control) return std::nullopt;
        a.accessControl = control.value();
    }
    a.isPermanent = true;
    if (auto created = row.real(14)) a.creationDate = Date(*created);
    if (auto modified = row.real(15)) a.modificationDate = Date(*modified);
    return item;
}

Bytes encodePayload(const KeychainSecret& secret) {
    Bytes payload;
    payload.reserve(5 + secret.data.size() + 64);
    payload.push_back(kPayloadFormat);
    const auto length = static_cast<std::uint32_t>(secret.data.size());
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(length >> shift));
    payload.insert(payload.end(), secret.data.begin(), secret.data.end());
    if (secret.applicationPasswordVerifier) {
        payload.insert(payload.end(), secret.applicationPasswordVerifier->begin(),
                       secret.applicationPasswordVerifier->end());
    }
    return payload;
}

bool decodePayload(const Bytes& payload, KeychainSecret& secret) {
    if (payload.size() < 5 || payload[0] != kPayloadFormat) return false;
    std::size_t length = 0;
    for (int i = 1; i <= 4; ++i) length = (length << 8) | payload[static_cast<std::size_t>(i)];
    if (length > payload.size() - 5) return false;
    secret.data.assign(payload.begin() + 5, payload.begin() + 5 + static_cast<std::ptrdiff_t>(length));
    if (5 + length < payload.size()) {
        secret.applicationPasswordVerifier =
            Bytes(payload.begin() + 5 + static_cast<std::ptrdiff_t>(length), payload.end());
    } else {
        secret.applicationPasswordVerifier.reset();
    }
    return true;
}

bool seal(const Bytes& key, const std::string& associatedData, const Bytes& plaintext, Bytes& sealed) {
    Bytes nonce = randomBytes(kNonceLength);
    if (nonce.size() != kNonceLength) return false;
    sealed.assign(1, kSealFormat);
    sealed.insert(sealed.end(), nonce.begin(), nonce.end());
    return key_internal::aesGcmSeal(key, nonce, bytesFromString(associatedData), plaintext, sealed);
}

bool unseal(const Bytes& key, const std::string& associatedData, const Bytes& sealed, Bytes& plaintext) {
    if (sealed.size() < 1 + kNonceLength || sealed[0] != kSealFormat) return false;
    const Bytes nonce(sealed.begin() + 1, sealed.begin() + 1 + kNonceLength);
    return key_internal::aesGcmOpen(key, nonce, bytesFromString(associatedData), sealed.data() + 1 + kNonceLength,
                                    sealed.size() - 1 - kNonceLength, plaintext);
}

void wipe(Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

class SqliteKeychainStore;

class SqliteTransaction : public KeychainStoreTransaction {
public:
    SqliteTransaction(SqliteKeychainStore& store, bool write) : store_(store), write_(write) {}

    OSStatus items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) override;
    OSStatus readSecret(const std::string& id, KeychainSecret* result) override;
    OSStatus insert(const StoredKeychainItem& item, const KeychainSecret& secret) override;
    OSStatus updateAttributes(const StoredKeychainItem& item) override;
    OSStatus updateSecret(const std::string& id, const KeychainSecret& secret) override;
    OSStatus remove(const std::string& id) override;

private:
    OSStatus sealSecret(const std::string& id, const KeychainSecret& secret, Bytes& sealed);

    SqliteKeychainStore& store_;
    bool write_;
};

class SqliteKeychainStore : public KeychainStore {
public:
    explicit SqliteKeychainStore(SqliteKeychainStoreOptions options) : options_(std::move(options)) {}

    ~SqliteKeychainStore() override {
        wipe(masterKey_);
        if (db_) sqlite3_close_v2(db_);
    }

    OSStatus perform(bool write, const std::function<OSStatus(KeychainStoreTransaction&)>& body) override {
        std::lock_guard lock(mutex_);
        if (OSStatus opened = open(); opened != errSecSuccess) return opened;
        if (OSStatus begun = exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); begun != errSecSuccess) return begun;
        keyCreatedInTransaction_ = false;
        SqliteTransaction transaction(*this, write);
        OSStatus status = body(transaction);
        if (status == errSecSuccess) status = exec("COMMIT");
        if (status != errSecSuccess) {
            exec("ROLLBACK");
            // A key made for this transaction was recorded only in it.
            if (keyCreatedInTransaction_) wipe(masterKey_);
        }
        return status;
    }

    sqlite3* db() const { return db_; }

    // The master key, fetched from where the database says it lives; on a database that has none yet (only in
    // a write transaction), a new one is made and recorded.
    OSStatus masterKey(bool mayCreate, const Bytes** key) {
        if (masterKey_.empty()) {
            auto location = meta("master_key_location");
            OSStatus status = errSecSuccess;
            if (location) {
                status = fetchMasterKey(stringFromBytes(*location));
            } else if (mayCreate) {
                status = createMasterKey();
            } else {
                status = errSecNotAvailable;
            }
            if (status != errSecSuccess) return status;
        }
        *key = &masterKey_;
        return errSecSuccess;
    }

private:
    OSStatus open() {
        if (db_) return errSecSuccess;
        const auto& path = options_.databasePath;
        if (path.empty() || !createDirectories(path.parent_path())) {
            log("The keychain database folder cannot be made");
            return errSecNotAvailable;
        }
        // Made by us first, so that the file never exists with a wider mode; SQLite gives its WAL and shared-
        // memory files the mode of the database.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            log("The keychain database cannot be opened");
            return errSecNotAvailable;
        }
        ::close(fd);
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &db,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened != SQLITE_OK) {
            sqlite3_close_v2(db);
            log("The keychain database cannot be opened");
            return errSecNotAvailable;
        }
        db_ = db;
        sqlite3_busy_timeout(db_, options_.busyTimeoutMilliseconds);
        sqlite3_extended_result_codes(db_, 1);
        OSStatus status = exec("PRAGMA journal_mode=WAL");
        if (status == errSecSuccess) status = exec(kSchema);
        if (status != errSecSuccess) {
            log("The keychain database cannot be prepared");
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return status == errSecDecode ? errSecDecode : errSecNotAvailable;
        }
        return errSecSuccess;
    }

    OSStatus exec(const char* sql) {
        char* message = nullptr;
        const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        sqlite3_free(message);
        return statusForSqlite(result);
    }

    std::optional<Bytes> meta(const char* name) {
        Statement select(db_, "SELECT value FROM meta WHERE name = ?");
        if (!select.valid()) return std::nullopt;
        select.bindText(1, std::string(name));
        if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
        return select.blob(0);
    }

    bool setMeta(const char* name, const Bytes& value) {
        Statement insert(db_, "INSERT OR REPLACE INTO meta (name, value) VALUES (?, ?)");
        if (!insert.valid()) return false;
        insert.bindText(1, std::string(name));
        insert.bindBlob(2, value);
        return sqlite3_step(insert.get()) == SQLITE_DONE;
    }

    OSStatus fetchMasterKey(const std::string& location) {
        keychain_master_key::Outcome outcome;
        if (location == kLocationSecretService) {
            outcome = keychain_master_key::fetchFromSecretService(options_.databasePath);
        } else if (location == kLocationFile) {
            outcome = keychain_master_key::fetchFromFile(options_.databasePath);
        } else {
            log("The keychain database names an unknown master key location");
            return errSecNotAvailable;
        }
        if (outcome.status != errSecSuccess) return outcome.status;
        auto check = meta("master_key_check");
        Bytes plaintext;
        if (!check || !unseal(outcome.key, kCheckAssociatedData, *check, plaintext)) {
            wipe(outcome.key);
            log("The keychain master key does not belong to this database");
            return errSecNotAvailable;
        }
        masterKey_ = std::move(outcome.key);
        return errSecSuccess;
    }

    OSStatus createMasterKey() {
        keychain_master_key::Outcome outcome{errSecNotAvailable, {}};
        const char* location = kLocationFile;
        const auto where = options_.masterKeyLocation;
        if (where == KeychainMasterKeyLocation::secretService ||
            (where == KeychainMasterKeyLocation::automatic && keychain_master_key::sessionBusAvailable())) {
            outcome = keychain_master_key::createInSecretService(options_.databasePath);
            location = kLocationSecretService;
            if (outcome.status != errSecSuccess && where == KeychainMasterKeyLocation::automatic) {
                log("The Secret Service did not take the keychain master key; using a key file");
            }
        }
        if (outcome.status != errSecSuccess && where != KeychainMasterKeyLocation::secretService) {
            outcome = keychain_master_key::createInFile(options_.databasePath);
            location = kLocationFile;
        }
        if (outcome.status != errSecSuccess) return outcome.status;
        Bytes check;
        if (!seal(outcome.key, kCheckAssociatedData, bytesFromString(kCheckPlaintext), check) ||
            !setMeta("master_key_location", bytesFromString(location)) || !setMeta("master_key_check", check)) {
            wipe(outcome.key);
            return errSecIO;
        }
        masterKey_ = std::move(outcome.key);
        keyCreatedInTransaction_ = true;
        return errSecSuccess;
    }

    SqliteKeychainStoreOptions options_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    Bytes masterKey_;
    bool keyCreatedInTransaction_ = false;
};

OSStatus SqliteTransaction::items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) {
    const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE class = ? ORDER BY seq";
    Statement select(store_.db(), sql.c_str());
    if (!select.valid()) return errSecIO;
    select.bindInteger(1, static_cast<std::int64_t>(itemClass));
    result->clear();
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        auto item = readItem(select);
        if (!item) {
            log("A keychain item with damaged attributes was skipped");
            continue;
        }
        result->push_back(std::move(*item));
    }
    return step == SQLITE_DONE ? errSecSuccess : statusForSqlite(step);
}

OSStatus SqliteTransaction::readSecret(const std::string& id, KeychainSecret* result) {
    Statement select(store_.db(), "SELECT secret FROM items WHERE id = ?");
    if (!select.valid()) return errSecIO;
    select.bindText(1, id);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_DONE) return errSecItemNotFound;
    if (step != SQLITE_ROW) return statusForSqlite(step);
    auto sealed = select.blob(0);
    const Bytes* key = nullptr;
    if (OSStatus status = store_.masterKey(false, &key); status != errSecSuccess) return status;
    Bytes payload;
    if (!sealed || !unseal(*key, id, *sealed, payload)) {
        log("A keychain item's secret failed authentication");
        return errSecDecode;
    }
    const bool decoded = decodePayload(payload, *result);
    wipe(payload);
    return decoded ? errSecSuccess : errSecDecode;
}

OSStatus SqliteTransaction::sealSecret(const std::string& id, const KeychainSecret& secret, Bytes& sealed) {
    const Bytes* key = nullptr;
    if (OSStatus status = store_.masterKey(true, &key); status != errSecSuccess) return status;
    Bytes payload = encodePayload(secret);
    const bool ok = seal(*key, id, payload, sealed);
    wipe(payload);
    return ok ? errSecSuccess : errSecAllocate;
}

OSStatus SqliteTransaction::insert(const StoredKeychainItem& item, const KeychainSecret& secret) {
    if (!write_) return errSecParam;
    Bytes sealed;
    if (OSStatus status = sealSecret(item.id, secret, sealed); status != errSecSuccess) return status;
    const std::string sql = std::string("INSERT INTO items (") + kItemColumns +
                            ", secret) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    Statement insert(store_.db(), sql.c_str());
    if (!insert.valid()) return errSecIO;
    insert.bindText(1, item.id);
    bindAttributes(insert, 2, item.attributes);
    insert.bindBlob(17, sealed);
    const int step = sqlite3_step(insert.get());
    return step == SQLITE_DONE ? errSecSuccess : statusForSqlite(step);
}

OSStatus SqliteTransaction::updateAttributes(const StoredKeychainItem& item) {
    if (!write_) return errSecParam;
    Statement update(store_.db(),
                     "UPDATE items SET class = ?, access_group = ?, service = ?, account = ?, label = ?, "
                     "application_tag = ?, application_label = ?, key_type = ?, key_size = ?, key_class = ?, "
                     "can_sign = ?, accessible = ?, access_control = ?, created = ?, modified = ? WHERE id = ?");
    if (!update.valid()) return errSecIO;
    bindAttributes(update, 1, item.attributes);
    update.bindText(16, item.id);
    const int step = sqlite3_step(update.get());
    if (step != SQLITE_DONE) return statusForSqlite(step);
    return sqlite3_changes(store_.db()) == 1 ? errSecSuccess : errSecItemNotFound;
}

OSStatus SqliteTransaction::updateSecret(const std::string& id, const KeychainSecret& secret) {
    if (!write_) return errSecParam;
    Bytes sealed;
    if (OSStatus status = sealSecret(id, secret, sealed); status != errSecSuccess) return status;
    Statement update(store_.db(), "UPDATE items SET secret = ? WHERE id = ?");
    if (!update.valid()) return errSecIO;
    update.bindBlob(1, sealed);
    update.bindText(2, id);
    const int step = sqlite3_step(update.get());
    if (step != SQLITE_DONE) return statusForSqlite(step);
    return sqlite3_changes(store_.db()) == 1 ? errSecSuccess : errSecItemNotFound;
}

OSStatus SqliteTransaction::remove(const std::string& id) {
    if (!write_) return errSecParam;
    Statement erase(store_.db(), "DELETE FROM items WHERE id = ?");
    if (!erase.valid()) return errSecIO;
    erase.bindText(1, id);
    const int step = sqlite3_step(erase.get());
    if (step != SQLITE_DONE) return statusForSqlite(step);
    return sqlite3_changes(store_.db()) == 1 ? errSecSuccess : errSecItemNotFound;
}

}  // namespace

std::shared_ptr<KeychainStore> makeSqliteKeychainStore(SqliteKeychainStoreOptions options) {
    return std::make_shared<SqliteKeychainStore>(std::move(options));
}

}  // namespace platform
