/*
 * Opens the enrollment database and makes its tables on first use. sharedStorage() hands out
 * storage objects by file path; the object does no file work until sqlitePool() is called, which
 * creates the folder, opens the pool and then runs the schema step. Two kinds of lock are
 * involved: mutexes order the threads of this process, and a lock file beside the database orders
 * processes. Failures while opening are logged and leave the pool null, so callers of sqlitePool()
 * must check for null.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"

#include <map>

#include "Platform/FileLock.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/SQLiteSchema.h"

namespace velk::sdk {

namespace {

// One storage object (and so one pool) per database file in this process.
struct StorageTable {
    // Guards entries, and is held through the whole lookup and insertion in sharedStorage().
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<VelkSQLitePersistentStorage>> entries;
};

StorageTable& storageTable() {
    static StorageTable table;
    return table;
}

// Brings any exception into the SDK's error type. An error that already has that type is passed on
// unchanged, so its original kind is not buried inside an SQLite error.
DeviceAuthenticatorError sqliteFailure(const std::exception& failure) {
    if (auto known = dynamic_cast<const DeviceAuthenticatorError*>(&failure)) return *known;
    if (auto platformError = dynamic_cast<const platform::Error*>(&failure)) {
        return DeviceAuthenticatorError::storageError(StorageError::sqliteError(platformError->description()));
    }
    return DeviceAuthenticatorError::storageError(StorageError::sqliteError(failure.what()));
}

}  // namespace

void VelkSQLiteConnectionBuilder::prepare(platform::SqliteConnection& connection,
                                          const std::optional<platform::Bytes>&) {
    // Asks SQLite to leave the write-ahead log file in place when the last connection closes,
    // where it would normally delete it.
    connection.setPersistentWriteAheadLog(true);
}

std::shared_ptr<VelkSQLitePersistentStorage> VelkSQLitePersistentStorage::sharedStorage(
    DeviceSDKStorageVersion schemaVersion, const std::string& relativePath, const std::string& appGroupId,
    std::shared_ptr<platform::FileManager> fileManager, std::optional<platform::Bytes> sqliteFileEncryptionKey,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    auto container = fileManager->containerUrl(appGroupId);
    if (!container) {
        throw DeviceAuthenticatorError::internalError(
            "Can't find shared sqlite location for app group id: " + appGroupId + ", relative path: " + relativePath);
    }
    // Normalising gives different spellings of one path the same table key: "db/./a.sqlite" and
    // "db/a.sqlite" both become "db/a.sqlite". It works on the text alone and does not resolve
    // symbolic links.
    const std::filesystem::path url = (*container / relativePath).lexically_normal();
    auto& table = storageTable();
    std::lock_guard lock(table.mutex);
    if (auto found = table.entries.find(url); found != table.entries.end()) {
        // On a hit the existing object is returned as it was made, and the schema version, key and
        // logger of this call are ignored. If the file is no longer there, the entry is replaced
        // below, since the old object may hold a pool on a deleted file; whoever still holds that
        // object keeps it alive.
        if (found->second->fileManager()->fileExists(found->second->sqliteURL())) return found->second;
    }
    auto storage = std::make_shared<VelkSQLitePersistentStorage>(url, schemaVersion, std::move(fileManager),
                                                                 std::make_shared<VelkSQLiteConnectionBuilder>(),
                                                                 std::move(sqliteFileEncryptionKey), std::move(logger));
    table.entries[url] = storage;
    return storage;
}

VelkSQLitePersistentStorage::VelkSQLitePersistentStorage(
    std::filesystem::path sqliteURL, DeviceSDKStorageVersion schemaVersion,
    std::shared_ptr<platform::FileManager> fileManager,
    std::shared_ptr<VelkSQLiteConnectionBuilderProtocol> sqliteConnectionBuilder,
    std::optional<platform::Bytes> sqliteFileEncryptionKey, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : schemaVersion_(schemaVersion),
      fileManager_(std::move(fileManager)),
      logger_(std::move(logger)),
      sqliteURL_(std::move(sqliteURL)),
      sqliteConnectionBuilder_(std::move(sqliteConnectionBuilder)),
      sqliteFileEncryptionKey_(std::move(sqliteFileEncryptionKey)) {}

std::filesystem::path VelkSQLitePersistentStorage::lockFilePath() const {
    std::filesystem::path path = sqliteURL_;
    // Appends to the file name without a path separator, so the lock file lies next to the
    // database and needs the same folder to exist.
    path += kLockFileSuffix;
    return path;
}

std::shared_ptr<platform::SqlitePool> VelkSQLitePersistentStorage::sqlitePool() {
    std::lock_guard lock(poolMutex_);
    // The flag is separate from the pointer because null is also a result: after a failed attempt
    // this object keeps returning null and does not try again.
    if (!poolEvaluated_) {
        sqlitePool_ = evaluatePool();
        poolEvaluated_ = true;
    }
    return sqlitePool_;
}

std::shared_ptr<platform::SqlitePool> VelkSQLitePersistentStorage::evaluatePool() {
    try {
        const auto folder = sqliteURL_.parent_path();
        // The folder must come first, as both the lock file and the database are created inside
        // it.
        if (!fileManager_->fileExists(folder) && !fileManager_->createDirectory(folder)) {
            throw DeviceAuthenticatorError::internalError("Can't create folder for SQLite database");
        }
        auto pool = openSQLitePool();
        // Runs before the pool is returned, so no caller sees a pool whose schema step has failed.
        createDatabaseSchema(*pool);
        return pool;
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Error on sqlitePool initialization",
                       "Error: " + DeviceAuthenticatorError::fromError(failure).debugDescription());
        return nullptr;
    }
}

std::shared_ptr<platform::SqlitePool> VelkSQLitePersistentStorage::openSQLitePool() {
    VELK_LOG_INFO(logger_, "SQLiteConnectionOpen", "Attempt to open SQLite connection at " + sqliteURL_.string());
    try {
        // Held until the open has finished or thrown, so cooperating processes do not open the
        // same file at the same moment. It is released before createDatabaseSchema() takes it
        // again.
        platform::FileLock coordinated(lockFilePath());
        platform::SqliteConfiguration configuration;
        // The builder and the key are captured by copy and not through this object, so the pool
        // can prepare further connections without depending on the storage's lifetime.
        configuration.prepareConnection = [builder = sqliteConnectionBuilder_,
                                           key = sqliteFileEncryptionKey_](platform::SqliteConnection& connection) {
            builder->prepare(connection, key);
        };
        return platform::SqlitePool::open(sqliteURL_, std::move(configuration));
    } catch (const std::exception& failure) {
        throw sqliteFailure(failure);
    }
}

void VelkSQLitePersistentStorage::createDatabaseSchema(platform::SqlitePool& pool) {
    // Opening should have created the file; if it is still missing, the pool is not backed by the
    // expected path and no tables are written.
    if (!fileManager_->fileExists(sqliteURL_)) {
        throw DeviceAuthenticatorError::internalError("Can't open SQLite connection");
    }
    // Fetched before any lock is taken, so an unknown version throws without touching the
    // database.
    const std::string script = schema(schemaVersion_);
    try {
        platform::FileLock coordinated(lockFilePath());
        pool.write([&](platform::SqliteConnection& db) {
            // Another process may have made the tables since this one found no file; and a file left without
            // tables by an interrupted first start still gets them.
            const auto tables = db.fetchOne("SELECT COUNT(*) FROM sqlite_master");
            const auto version = db.fetchOne("PRAGMA user_version");
            // Either number being non-zero means the database is already set up. A new file gives
            // 0 and 0 and gets the script; after the script sqlite_master has 8 rows, 4 tables and
            // 4 indexes, so the next start returns here.
            if (tables->integer(std::size_t{0}).value_or(0) != 0 || version->integer(std::size_t{0}).value_or(0) != 0) {
                return;
            }
            db.executeScript(script);
            db.executeScript("PRAGMA user_version=" + std::to_string(static_cast<std::int64_t>(schemaVersion_)));
        });
    } catch (const DeviceAuthenticatorError&) {
        throw;
    } catch (const std::exception& failure) {
        throw sqliteFailure(failure);
    }
}

}  // namespace velk::sdk
