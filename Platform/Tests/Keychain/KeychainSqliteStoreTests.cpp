// The SQLite store: what lands on disk, damage, and two processes sharing one database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;
using testing::genericPassword;

class KeychainSqliteStore : public ::testing::Test {
protected:
    std::shared_ptr<Keychain> open() {
        return testing::makeKeychain(makeSqliteKeychainStore(testing::fileKeyOptions(db_)));
    }

    static OSStatus addPassword(Keychain& keychain, const std::string& account, const Bytes& value) {
        KeychainQuery query = genericPassword("svc", account);
        query.valueData = value;
        return keychain.add(query);
    }

    static OSStatus read(Keychain& keychain, const std::string& account, Bytes* value = nullptr, bool data = true) {
        KeychainQuery query = genericPassword("svc", account);
        query.returnData = data;
        query.returnAttributes = !data;
        std::vector<KeychainItem> items;
        const OSStatus status = keychain.copyMatching(query, &items);
        if (status == errSecSuccess && value && items.at(0).data) *value = *items[0].data;
        return status;
    }

    std::string sql(const std::string& statement) {
        auto result = runCommand({"sqlite3", db_.string(), statement}, ErrorOutput::merge);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        return result.output;
    }

    static unsigned mode(const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    TemporaryDirectory folder_;
    std::filesystem::path db_ = folder_.path() / "quarnel" / "keychain.db";
};

TEST_F(KeychainSqliteStore, DiskHoldsNoSecretInTheClear) {
    const std::string marker = "correct-horse-battery-staple-7f3a";
    auto keychain = open();
    ASSERT_EQ(addPassword(*keychain, "otp-secret", bytesFromString(marker)), errSecSuccess);
    KeyGenerationParameters key;
    key.attributes.setApplicationTag("device-key");
    key.privateKeyAttributes.isPermanent = true;
    ASSERT_TRUE(keychain->createRandomKey(key));

    // Everything SQLite wrote, the write-ahead log included, while the connection is still open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto path = db_;
        path += suffix;
        const Bytes bytes = readBinaryFile(path);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.find(marker), std::string::npos) << path;
        EXPECT_EQ(text.find(encoding::hexLower(bytesFromString(marker))), std::string::npos) << path;
        EXPECT_EQ(mode(path), 0600u) << path;
    }
    EXPECT_EQ(mode(db_.parent_path()), 0700u);
    EXPECT_EQ(mode(db_.string() + ".key"), 0600u);
    EXPECT_EQ(std::filesystem::file_size(db_.string() + ".key"), 32u);

    // The sqlite3 shell reads the database: attributes are plain, secrets are sealed.
    EXPECT_EQ(sql("SELECT account FROM items WHERE class = 0"), "otp-secret\n");
    EXPECT_EQ(sql("SELECT value FROM meta WHERE name = 'master_key_location'"), "file\n");
    EXPECT_EQ(sql("SELECT instr(secret, CAST('" + marker + "' AS BLOB)) FROM items WHERE class = 0"), "0\n");

    Bytes value;
    ASSERT_EQ(read(*open(), "otp-secret", &value), errSecSuccess) << "a second store reads what the first wrote";
    EXPECT_EQ(value, bytesFromString(marker));
}

TEST_F(KeychainSqliteStore, DamagedItemIsReportedAsSuchAndAlone) {
    auto keychain = open();
    ASSERT_EQ(addPassword(*keychain, "good", bytesFromString("fine")), errSecSuccess);
    ASSERT_EQ(addPassword(*keychain, "bad", bytesFromString("soon damaged")), errSecSuccess);
    keychain.reset();
    // Flip the last byte (the GCM tag) of one secret; then swap two sealed secrets, which the item id as
    // associated data catches.
    const std::string flip =
        "import sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "secret = bytearray(db.execute(\"SELECT secret FROM items WHERE account = 'bad'\").fetchone()[0])\n"
        "secret[-1] ^= 0x01\n"
        "db.execute(\"UPDATE items SET secret = ? WHERE account = 'bad'\", (bytes(secret),))\n"
        "db.commit()\n";
    auto flipped = runCommand({VELK_PYTHON, "-c", flip, db_.string()}, ErrorOutput::merge);
    ASSERT_EQ(flipped.exitStatus, 0) << flipped.output;
    keychain = open();
    EXPECT_EQ(read(*keychain, "bad"), errSecDecode);
    EXPECT_EQ(read(*keychain, "bad", nullptr, false), errSecSuccess) << "its attributes are still readable";
    Bytes value;
    EXPECT_EQ(read(*keychain, "good", &value), errSecSuccess);
    EXPECT_EQ(value, bytesFromString("fine"));

    ASSERT_EQ(addPassword(*keychain, "other", bytesFromString("other")), errSecSuccess);
    sql("UPDATE items SET secret = (SELECT secret FROM items WHERE account = 'other') WHERE account = 'good'");
    EXPECT_EQ(read(*keychain, "good"), errSecDecode);
}

TEST_F(KeychainSqliteStore, MissingOrWrongMasterKeyIsNotAvailable) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    const auto keyFile = db_.string() + ".key";
    const Bytes key = readBinaryFile(keyFile);

    std::filesystem::remove(keyFile);
    auto keychain = open();
    EXPECT_EQ(read(*keychain, "alice"), errSecNotAvailable);
    EXPECT_EQ(read(*keychain, "alice", nullptr, false), errSecSuccess);
    EXPECT_EQ(addPassword(*keychain, "bob", bytesFromString("b")), errSecNotAvailable);
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "a lost key is never silently replaced";

    writeBinaryFile(keyFile, randomBytes(32));
    EXPECT_EQ(read(*open(), "alice"), errSecNotAvailable);

    writeBinaryFile(keyFile, key);
    EXPECT_EQ(read(*open(), "alice"), errSecSuccess);
}

TEST_F(KeychainSqliteStore, UnopenableDatabaseIsNotAvailable) {
    std::filesystem::create_directories(db_);  // a folder where the file should be
    auto keychain = open();
    EXPECT_EQ(addPassword(*keychain, "alice", bytesFromString("a")), errSecNotAvailable);
    EXPECT_EQ(read(*keychain, "alice"), errSecNotAvailable);
}

TEST_F(KeychainSqliteStore, AutomaticLocationWithoutSessionBusUsesKeyFile) {
    const int status = runInChildProcess([&] {
        ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder_.path().string());
        SqliteKeychainStoreOptions options;
        options.databasePath = db_;
        auto keychain = testing::makeKeychain(makeSqliteKeychainStore(options));
        if (addPassword(*keychain, "alice", bytesFromString("a")) != errSecSuccess) std::_Exit(1);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(sql("SELECT value FROM meta WHERE name = 'master_key_location'"), "file\n");
    EXPECT_TRUE(std::filesystem::exists(db_.string() + ".key"));
}

// Each process adds its own items and reads both its own and the other's, starting on a fresh database so
// that both race to make the master key too.
int shareDatabase(const std::filesystem::path& db, const std::string& mine, const std::string& theirs, int count) {
    auto keychain = testing::makeKeychain(makeSqliteKeychainStore(testing::fileKeyOptions(db)));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::string account = mine + std::to_string(i);
        KeychainQuery add = genericPassword("svc", account);
        add.valueData = bytesFromString("value of " + account);
        failures += keychain->add(add) != errSecSuccess;

        for (const std::string& who : {mine, theirs}) {
            KeychainQuery query = genericPassword("svc", who + std::to_string(i / 2));
            query.returnData = true;
            std::vector<KeychainItem> items;
            const OSStatus status = keychain->copyMatching(query, &items);
            if (status == errSecSuccess) {
                failures += items.at(0).data != bytesFromString("value of " + *query.account);
            } else {
                failures += who == mine || status != errSecItemNotFound;
            }
        }
    }
    return failures;
}

TEST_F(KeychainSqliteStore, TwoProcessesShareOneDatabase) {
    constexpr int kCount = 40;
    const auto sharer = [&](const char* mine, const char* theirs) {
        return [&db = db_, mine, theirs] { std::_Exit(std::min(shareDatabase(db, mine, theirs, kCount), 100)); };
    };
    ChildProcess first(sharer("first-", "second-"));
    ChildProcess second(sharer("second-", "first-"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    EXPECT_EQ(first.waitUntil(deadline), 0) << "failures in the first process (-1: it did not end)";
    EXPECT_EQ(second.waitUntil(deadline), 0) << "failures in the second process (-1: it did not end)";

    KeychainQuery all = genericPassword("svc", std::nullopt);
    all.returnData = true;
    all.returnAttributes = true;
    all.matchLimit = kSecMatchLimitAll;
    std::vector<KeychainItem> items;
    ASSERT_EQ(open()->copyMatching(all, &items), errSecSuccess);
    ASSERT_EQ(items.size(), 2u * kCount);
    for (const auto& item : items) EXPECT_EQ(item.data, bytesFromString("value of " + *item.attributes->account));
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
}

}  // namespace
}  // namespace platform
