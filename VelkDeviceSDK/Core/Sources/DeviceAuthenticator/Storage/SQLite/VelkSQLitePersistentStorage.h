#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/FileManager.h"
#include "Platform/Sqlite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/DeviceSDKStorageVersion.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Prepares each new connection of the enrollment database.
class VelkSQLiteConnectionBuilderProtocol {
public:
    virtual ~VelkSQLiteConnectionBuilderProtocol() = default;
    // Throws the access layer's SqliteError.
    virtual void prepare(platform::SqliteConnection& connection, const std::optional<platform::Bytes>& fileKey) = 0;
};

// Keeps the write-ahead-log and shared-memory files on disk when the last connection closes. The file key is
// not applied: the database file is plain SQLite.
class VelkSQLiteConnectionBuilder : public VelkSQLiteConnectionBuilderProtocol {
public:
    void prepare(platform::SqliteConnection& connection, const std::optional<platform::Bytes>& fileKey) override;
};

// The enrollment database file and its connection pool, as the SQLite store uses them.
class VelkSQLitePersistentStorageProtocol {
public:
    virtual ~VelkSQLitePersistentStorageProtocol() = default;
    // The pool, opened (and the file created) on first use; null when that failed.
    virtual std::shared_ptr<platform::SqlitePool> sqlitePool() = 0;
    virtual const std::filesystem::path& sqliteURL() const = 0;
    virtual const std::shared_ptr<platform::FileManager>& fileManager() const = 0;
};

// Owns one database file: "Library/DeviceSDK/SQLite/db" in the application group's container.
//
// The first read of sqlitePool() makes the folders (0700), opens the pool (the file is made 0600) and, when the
// file has no tables and user_version 0, writes the schema and the version in one transaction. Opening and
// schema creation each hold an flock on "db.lock" beside the file, so the application and its extension
// opening a new file at once end with one schema and both pools open. An existing file with tables is never
// altered. The outcome (a pool, or none after a logged failure) is kept for the object's life.
//
// Threads: the lazy pool and the process-wide table of storage objects are each guarded by a mutex.
class VelkSQLitePersistentStorage : public VelkSQLitePersistentStorageProtocol {
public:
    // The file's path inside an application-group container.
    static constexpr const char* kRelativePath = "Library/DeviceSDK/SQLite/db";
    static constexpr const char* kLockFileSuffix = ".lock";

    // The storage object of the file at relativePath in the group's container: the one made earlier in this
    // process while its file exists, else a new one (replacing an older object whose file has gone). Throws
    // DeviceAuthenticatorError internalError when the group has no container.
    static std::shared_ptr<VelkSQLitePersistentStorage> sharedStorage(
        DeviceSDKStorageVersion schemaVersion, const std::string& relativePath, const std::string& appGroupId,
        std::shared_ptr<platform::FileManager> fileManager, std::optional<platform::Bytes> sqliteFileEncryptionKey,
        std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    VelkSQLitePersistentStorage(std::filesystem::path sqliteURL, DeviceSDKStorageVersion schemaVersion,
                                std::shared_ptr<platform::FileManager> fileManager,
                                std::shared_ptr<VelkSQLiteConnectionBuilderProtocol> sqliteConnectionBuilder,
                                std::optional<platform::Bytes> sqliteFileEncryptionKey,
                                std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    ~VelkSQLitePersistentStorage() override = default;

    VelkSQLitePersistentStorage(const VelkSQLitePersistentStorage&) = delete;
    VelkSQLitePersistentStorage& operator=(const VelkSQLitePersistentStorage&) = delete;

    std::shared_ptr<platform::SqlitePool> sqlitePool() override;
    const std::filesystem::path& sqliteURL() const override { return sqliteURL_; }
    const std::shared_ptr<platform::FileManager>& fileManager() const override { return fileManager_; }
    DeviceSDKStorageVersion schemaVersion() const { return schemaVersion_; }

    // Opens a pool on the file (making it when missing) under the file lock. Throws DeviceAuthenticatorError
    // storageError(sqliteError) with the failure's text.
    virtual std::shared_ptr<platform::SqlitePool> openSQLitePool();
    // Under the file lock, in one write transaction: when the file has no tables and user_version 0, runs the
    // schema of schemaVersion and sets user_version; otherwise changes nothing. Throws internalError("Can't
    // open SQLite connection") without a file or pool, and the failure otherwise.
    virtual void createDatabaseSchema(platform::SqlitePool& pool);

private:
    std::shared_ptr<platform::SqlitePool> evaluatePool();
    std::filesystem::path lockFilePath() const;

    const DeviceSDKStorageVersion schemaVersion_;
    const std::shared_ptr<platform::FileManager> fileManager_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::filesystem::path sqliteURL_;
    const std::shared_ptr<VelkSQLiteConnectionBuilderProtocol> sqliteConnectionBuilder_;
    const std::optional<platform::Bytes> sqliteFileEncryptionKey_;

    std::mutex poolMutex_;
    bool poolEvaluated_ = false;
    std::shared_ptr<platform::SqlitePool> sqlitePool_;
};

}  // namespace velk::sdk
