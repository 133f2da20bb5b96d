// The SQLite store: what lands on disk, damage, and two processes sharing one database.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "IntegrationTests/Support/MachineSkip.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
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

// A key that is gone, or is not the database's, while items are sealed under it: the items stay as they are, no
// key is made over the lost one, and attribute searches still answer. A key refused for its mode is not lost.
TEST_F(KeychainSqliteStore, LostMasterKeyLeavesItsItemsAlone) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    const auto keyFile = db_.string() + ".key";
    const Bytes key = readBinaryFile(keyFile);
    const Bytes database = readBinaryFile(db_);
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

    std::filesystem::remove(keyFile);
    {
        const auto store = makeSqliteKeychainStore(testing::fileKeyOptions(db_));
        auto keychain = testing::makeKeychain(store);
        EXPECT_EQ(read(*keychain, "alice"), errSecInvalidKeychain);
        EXPECT_EQ(read(*keychain, "alice", nullptr, false), errSecSuccess);
        EXPECT_EQ(addPassword(*keychain, "bob", bytesFromString("b")), errSecInvalidKeychain);
        EXPECT_FALSE(std::filesystem::exists(keyFile)) << "a lost key is never silently replaced";

        // Once found lost, the key is not looked for again (each look may wait on the Secret Service) until the
        // store is closed.
        writeBinaryFile(keyFile, key);
        std::filesystem::permissions(keyFile, ownerOnly);
        EXPECT_EQ(read(*keychain, "alice"), errSecInvalidKeychain);
        store->close();
        EXPECT_EQ(read(*keychain, "alice"), errSecSuccess);
        store->close();
        std::filesystem::remove(keyFile);
    }

    writeBinaryFile(keyFile, randomBytes(32));
    std::filesystem::permissions(keyFile, ownerOnly);
    EXPECT_EQ(read(*open(), "alice"), errSecInvalidKeychain);
    sql("DELETE FROM meta WHERE name = 'master_key_location'");
    EXPECT_EQ(addPassword(*open(), "bob", bytesFromString("b")), errSecInvalidKeychain);
    EXPECT_EQ(read(*open(), "alice", nullptr, false), errSecSuccess);
    writeBinaryFile(db_, database);

    // The right key, but readable by others: refused until it is the user's alone again.
    writeBinaryFile(keyFile, key);
    std::filesystem::permissions(keyFile, ownerOnly | std::filesystem::perms::group_read);
    EXPECT_EQ(read(*open(), "alice"), errSecFileAccessDenied);
    std::filesystem::permissions(keyFile, ownerOnly);
    EXPECT_EQ(read(*open(), "alice"), errSecSuccess);
}

std::vector<std::filesystem::path> setAside(const std::filesystem::path& db, const std::string& reason) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(db.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.rfind(db.filename().string() + "." + reason + "-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Only on the user's word, after the key was found lost: the items are kept under another name and the keychain
// starts over with a new key.
TEST_F(KeychainSqliteStore, ItemsOfALostKeyAreSetAsideOnlyWhenAsked) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    const Bytes database = readBinaryFile(db_);
    auto keychain = open();
    EXPECT_EQ(keychain->setAsideAfterLostMasterKey(), errSecParam) << "nothing is set aside while the key opens it";
    ASSERT_EQ(read(*keychain, "alice"), errSecSuccess);
    EXPECT_EQ(keychain->setAsideAfterLostMasterKey(), errSecParam);

    const auto keyFile = db_.string() + ".key";
    std::filesystem::remove(keyFile);
    keychain = open();
    ASSERT_EQ(read(*keychain, "alice"), errSecInvalidKeychain);
    ASSERT_EQ(keychain->setAsideAfterLostMasterKey(), errSecSuccess);
    const auto kept = setAside(db_, "unopenable");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readBinaryFile(kept[0]), database);

    EXPECT_EQ(read(*keychain, "alice"), errSecItemNotFound);
    ASSERT_EQ(addPassword(*keychain, "bob", bytesFromString("b")), errSecSuccess);
    Bytes value;
    EXPECT_EQ(read(*open(), "bob", &value), errSecSuccess);
    EXPECT_EQ(value, bytesFromString("b"));
}

// A database that holds no items seals nothing under the key kept for it (it was made anew, emptied, or lost its
// log): a new key is made in place of the kept one, and the keychain works.
TEST_F(KeychainSqliteStore, DatabaseWithoutItemsGetsANewKey) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    const auto keyFile = db_.string() + ".key";
    const Bytes oldKey = readBinaryFile(keyFile);

    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"made anew", [&] { std::filesystem::remove_all(db_.parent_path()); std::filesystem::create_directories(
                                db_.parent_path()); writeBinaryFile(keyFile, oldKey); }},
        {"emptied, its key not its own", [&] { sql("DELETE FROM items"); writeBinaryFile(keyFile, randomBytes(32)); }},
        {"cut to nothing", [&] {
             for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db_.string() + suffix);
             std::filesystem::resize_file(db_, 0);
         }},
        {"key file gone", [&] { sql("DELETE FROM items"); std::filesystem::remove(keyFile); }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        damage();
        const Bytes before = std::filesystem::exists(keyFile) ? readBinaryFile(keyFile) : Bytes();
        ASSERT_EQ(addPassword(*open(), "bob", bytesFromString("b")), errSecSuccess);
        EXPECT_NE(readBinaryFile(keyFile), before);
        Bytes value;
        EXPECT_EQ(read(*open(), "bob", &value), errSecSuccess);
        EXPECT_EQ(value, bytesFromString("b"));
        ASSERT_EQ(open()->deleteMatching(genericPassword("svc", "bob")), errSecSuccess);
    }
}

// A file that is not a database holds nothing any key opens: it is kept under another name and the keychain
// starts over.
TEST_F(KeychainSqliteStore, NonDatabaseIsSetAsideAndMadeAnew) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    const Bytes database = readBinaryFile(db_);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"garbage", randomBytes(8192)},
        {"its first bytes only", Bytes(database.begin(), database.begin() + 60)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        for (const auto& old : setAside(db_, "unreadable")) std::filesystem::remove(old);
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db_.string() + suffix);
        writeBinaryFile(db_, bytes);
        ASSERT_EQ(addPassword(*open(), "bob", bytesFromString("b")), errSecSuccess);
        EXPECT_EQ(read(*open(), "bob"), errSecSuccess);
        const auto kept = setAside(db_, "unreadable");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readBinaryFile(kept[0]), bytes);
    }
}

// A database cut short inside may still hold items that can be read: nothing is made over it, and it is set aside
// only on the user's word.
TEST_F(KeychainSqliteStore, DamagedDatabaseIsKeptUntilTheUserSaysSo) {
    {
        auto keychain = open();
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(addPassword(*keychain, "user" + std::to_string(i), randomBytes(200)), errSecSuccess);
        }
    }
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto pageSize = std::stoul(sql("PRAGMA page_size"));
    ASSERT_GT(std::filesystem::file_size(db_), 4 * pageSize);
    std::filesystem::resize_file(db_, 3 * pageSize);
    const Bytes damaged = readBinaryFile(db_);

    auto keychain = open();
    EXPECT_EQ(read(*keychain, "user0"), errSecInvalidKeychain);
    EXPECT_EQ(addPassword(*keychain, "bob", bytesFromString("b")), errSecInvalidKeychain);
    EXPECT_EQ(readBinaryFile(db_), damaged);
    ASSERT_EQ(keychain->setAsideAfterLostMasterKey(), errSecSuccess);
    const auto kept = setAside(db_, "unopenable");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readBinaryFile(kept[0]), damaged);
    EXPECT_EQ(addPassword(*keychain, "bob", bytesFromString("b")), errSecSuccess);
    EXPECT_EQ(read(*open(), "bob"), errSecSuccess);
}

// A database file this user cannot open is named, and is not taken for a keychain that cannot be reached.
TEST_F(KeychainSqliteStore, DatabaseFileRefusingTheUserIsNamed) {
    if (::geteuid() == 0) QUARNEL_SKIP_FOR_THIS_MACHINE("the superuser reads every file");
    const auto holder = open();  // keeps the database's log there
    ASSERT_EQ(addPassword(*holder, "alice", bytesFromString("a")), errSecSuccess);
    for (const char* suffix : {"", "-wal"}) {
        const std::filesystem::path file = db_.string() + suffix;
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(std::filesystem::exists(file));
        std::filesystem::permissions(file, std::filesystem::perms::none);
        EXPECT_EQ(inaccessibleKeychainFile(db_), file);
        EXPECT_EQ(read(*open(), "alice"), errSecFileAccessDenied);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(inaccessibleKeychainFile(db_), std::nullopt);
    }
}

// A key file that is there but refused is named, and is not taken for a keychain that cannot be reached (where
// unlocking a keyring would help) nor for a lost key (whose reset would set the items aside); once mended, the key
// opens the items again.
TEST_F(KeychainSqliteStore, KeyFileRefusingTheUserIsNamed) {
    ASSERT_EQ(addPassword(*open(), "alice", bytesFromString("a")), errSecSuccess);
    const std::filesystem::path keyFile = db_.string() + ".key";
    const Bytes key = readBinaryFile(keyFile);
    using std::filesystem::perms;
    const auto ownerOnly = perms::owner_read | perms::owner_write;
    const auto restore = [&] {
        std::filesystem::remove(keyFile);
        writeBinaryFile(keyFile, key);
        std::filesystem::permissions(keyFile, ownerOnly, std::filesystem::perm_options::replace);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool bindsOnlyUsers;  // the superuser reads every file
    };
    const std::vector<Case> cases = {
        {"unreadable (mode 000)", [&] { std::filesystem::permissions(keyFile, perms::none); }, true},
        {"write-only (mode 200)", [&] { std::filesystem::permissions(keyFile, perms::owner_write); }, true},
        {"readable by the group", [&] { std::filesystem::permissions(keyFile, ownerOnly | perms::group_read); },
         false},
        {"writable by others", [&] { std::filesystem::permissions(keyFile, ownerOnly | perms::others_write); },
         false},
        {"a link to the key",
         [&] {
             const auto target = folder_.path() / "elsewhere.key";
             std::filesystem::rename(keyFile, target);
             std::filesystem::create_symlink(target, keyFile);
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        if (testCase.bindsOnlyUsers && ::geteuid() == 0) continue;
        testCase.damage();
        EXPECT_EQ(refusedKeychainKeyFile(db_), keyFile);
        EXPECT_EQ(read(*open(), "alice"), errSecFileAccessDenied);
        EXPECT_EQ(addPassword(*open(), "bob", bytesFromString("b")), errSecFileAccessDenied);
        restore();
        EXPECT_EQ(refusedKeychainKeyFile(db_), std::nullopt);
        EXPECT_EQ(read(*open(), "alice"), errSecSuccess);
    }
    std::filesystem::remove(keyFile);
    EXPECT_EQ(refusedKeychainKeyFile(db_), std::nullopt) << "a missing key file is a lost key, not a refused one";
}

TEST_F(KeychainSqliteStore, DatabaseFilesOthersCouldReachArePutBack) {
    auto keychain = open();
    ASSERT_EQ(addPassword(*keychain, "alice", bytesFromString("a")), errSecSuccess);
    EXPECT_EQ(mode(db_.string() + "-writes"), 0600u);
    keychain.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-writes"}) {
        std::ofstream(db_.string() + suffix, std::ios::app).flush();
        ::chmod((db_.string() + suffix).c_str(), 0644);
    }
    keychain = open();
    ASSERT_EQ(read(*keychain, "alice"), errSecSuccess);
    for (const char* suffix : {"", "-wal", "-shm", "-writes"}) EXPECT_EQ(mode(db_.string() + suffix), 0600u) << suffix;
}

// Reads that need only cached item lists skip the database while no store raised the shared write count; a change
// made without raising it (here by the sqlite3 tool) still shows within the second the store trusts the count.
TEST_F(KeychainSqliteStore, AChangeThatRaisesNoWriteCountShowsWithinASecond) {
    auto keychain = open();
    ASSERT_EQ(addPassword(*keychain, "alice", bytesFromString("a")), errSecSuccess);
    ASSERT_EQ(read(*keychain, "alice", nullptr, /*data=*/false), errSecSuccess);
    sql("DELETE FROM items WHERE account = 'alice'");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(read(*keychain, "alice", nullptr, /*data=*/false), errSecItemNotFound);
    // A write through another store raises the count: the next read sees it at once.
    ASSERT_EQ(addPassword(*open(), "bob", bytesFromString("b")), errSecSuccess);
    EXPECT_EQ(read(*keychain, "bob", nullptr, /*data=*/false), errSecSuccess);
}

// SQLite's connections in this process hold POSIX locks on the shared-memory file while they are open (the sign,
// for other processes, that the log index is in use). Opening a second store on the same file must leave them:
// closing any ordinary descriptor of the file would drop every lock the process holds on it.
TEST_F(KeychainSqliteStore, OpeningAnotherStoreKeepsTheLocksOfTheFirst) {
    const auto shmLockedByAnotherProcess = [&] {
        return runInChildProcess([path = db_.string() + "-shm"] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
            std::_Exit(locked ? 0 : 1);
        }) == 0;
    };
    auto first = open();
    ASSERT_EQ(addPassword(*first, "alice", bytesFromString("a")), errSecSuccess);
    ASSERT_TRUE(shmLockedByAnotherProcess()) << "an open connection holds a lock on the shared-memory file";

    auto second = open();
    ASSERT_EQ(read(*second, "alice"), errSecSuccess);
    EXPECT_TRUE(shmLockedByAnotherProcess());
    ASSERT_EQ(read(*first, "alice"), errSecSuccess);
}

// A secret is bound to its row's attributes: editing a row in the database does not hand its secret to another
// query, nor drop what it takes to read it.
TEST_F(KeychainSqliteStore, SecretsAreBoundToTheirAttributes) {
    struct Case {
        const char* name;
        const char* tampering;
    };
    const Case cases[] = {
        {"accounts swapped", "UPDATE items SET account = CASE account WHEN 'alice' THEN 'bob' ELSE 'alice' END"},
        {"service changed", "UPDATE items SET service = 'svc' WHERE account = 'carol'"},
        {"access group changed",
         "UPDATE items SET access_group = 'K4R8T2M6QZ.group.velk.macquarnel.shared' WHERE account = 'alice'"},
        {"access control removed", "UPDATE items SET access_control = NULL WHERE account = 'dave'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_.path() / "quarnel");
        auto keychain = open();
        ASSERT_EQ(addPassword(*keychain, "alice", bytesFromString("alice's")), errSecSuccess);
        ASSERT_EQ(addPassword(*keychain, "bob", bytesFromString("bob's")), errSecSuccess);
        KeychainQuery other = genericPassword("other", "carol");
        other.valueData = bytesFromString("carol's");
        ASSERT_EQ(keychain->add(other), errSecSuccess);
        KeychainQuery guarded = genericPassword("svc", "dave");
        guarded.valueData = bytesFromString("dave's");
        guarded.accessControl =
            SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlocked, kSecAccessControlBiometryAny).value();
        ASSERT_EQ(keychain->add(guarded), errSecSuccess);

        sql(c.tampering);
        KeychainQuery all = genericPassword(std::nullopt, std::nullopt);
        all.returnAttributes = true;
        all.matchLimit = kSecMatchLimitAll;
        std::vector<KeychainItem> items;
        ASSERT_EQ(keychain->copyMatching(all, &items), errSecSuccess);
        int refused = 0;
        for (const auto& item : items) {
            KeychainQuery one = genericPassword(item.attributes->service, item.attributes->account);
            one.accessGroup = item.attributes->accessGroup;
            one.returnData = true;
            std::vector<KeychainItem> found;
            const OSStatus status = keychain->copyMatching(one, &found);
            if (status == errSecDecode) {
                ++refused;
                continue;
            }
            // Whatever still opens is the row's own secret (the guarded one asks for the user and gets no one).
            if (status == errSecSuccess) {
                EXPECT_EQ(stringFromBytes(*found.at(0).data), *item.attributes->account + "'s");
            } else {
                EXPECT_EQ(*item.attributes->account, "dave");
                EXPECT_EQ(status, errSecAuthFailed);
            }
        }
        EXPECT_GE(refused, 1);
    }
}

// The fingers an item is bound to are sealed with its secret: clearing them to revive the item breaks the seal.
TEST_F(KeychainSqliteStore, RecordedFingersCannotBeClearedOnDisk) {
    auto presence = std::make_shared<ScriptedUserPresenceProvider>();
    presence->setBiometryDomainState(bytesFromString("fingers of the day"));
    ScopedUserPresenceProvider installed(presence);
    auto keychain = open();
    KeychainQuery bound = genericPassword("svc", "bound");
    bound.valueData = bytesFromString("bound's");
    bound.accessControl =
        SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlocked, kSecAccessControlBiometryCurrentSet).value();
    ASSERT_EQ(keychain->add(bound), errSecSuccess);
    ASSERT_EQ(read(*keychain, "bound"), errSecSuccess);
    EXPECT_EQ(sql("SELECT hex(biometry_domain_state) FROM items"),
              encoding::hexUpper(bytesFromString("fingers of the day")) + "\n");

    presence->setBiometryDomainState(bytesFromString("other fingers"));
    EXPECT_EQ(read(*keychain, "bound"), errSecItemNotFound);
    sql("UPDATE items SET biometry_domain_state = NULL");
    EXPECT_EQ(read(*open(), "bound"), errSecDecode);
}

// A database written before secrets were bound to their attributes (by Python's cryptography, in the old
// layout): its secrets are read once, resealed, and the old form is refused from then on.
TEST_F(KeychainSqliteStore, OldSealsAreReadOnceAndResealed) {
    std::filesystem::create_directories(db_.parent_path());
    const std::string writer =
        "import os, sqlite3, struct, sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "db_path = sys.argv[1]\n"
        "key = os.urandom(32)\n"
        "fd = os.open(db_path + '.key', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
        "os.write(fd, key); os.close(fd)\n"
        "def seal(aad, plaintext):\n"
        "    nonce = os.urandom(12)\n"
        "    return b'\\x01' + nonce + AESGCM(key).encrypt(nonce, plaintext, aad)\n"
        "db = sqlite3.connect(db_path)\n"
        "db.executescript(sys.argv[2])\n"
        "db.execute(\"INSERT INTO meta VALUES ('master_key_location', CAST('file' AS BLOB))\")\n"
        "db.execute(\"INSERT INTO meta VALUES ('master_key_check', ?)\", "
        "(seal(b'quarnel keychain master key check', b'quarnel keychain'),))\n"
        "for i, (account, value) in enumerate([('alice', b'old alice'), ('bob', b'old bob')]):\n"
        "    item = '%032x' % (i + 1)\n"
        "    payload = b'\\x01' + struct.pack('>I', len(value)) + value\n"
        "    db.execute('INSERT INTO items (id, class, access_group, service, account, accessible, created, "
        "modified, secret) VALUES (?, 0, ?, ?, ?, ?, 0, 0, ?)', (item, sys.argv[3], 'svc', account, "
        "'kSecAttrAccessibleWhenUnlocked', seal(item.encode(), payload)))\n"
        "db.commit()\n";
    const std::string schema =
        "CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB NOT NULL);"
        "CREATE TABLE items (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, class INTEGER NOT "
        "NULL, access_group TEXT NOT NULL, service TEXT, account TEXT, label TEXT, application_tag BLOB, "
        "application_label BLOB, key_type INTEGER, key_size INTEGER, key_class INTEGER, can_sign INTEGER, "
        "accessible TEXT, access_control INTEGER, created REAL, modified REAL, secret BLOB NOT NULL);";
    auto written = runCommand({VELK_PYTHON, "-c", writer, db_.string(), schema, testing::kGroupA}, ErrorOutput::merge);
    ASSERT_EQ(written.exitStatus, 0) << written.output;
    const std::string oldAlice = sql("SELECT hex(secret) FROM items WHERE account = 'alice'");

    Bytes value;
    ASSERT_EQ(read(*open(), "alice", &value), errSecSuccess);
    EXPECT_EQ(value, bytesFromString("old alice"));
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('items') WHERE name = 'biometry_domain_state'"), "1\n")
        << "the column of later items is added";
    EXPECT_EQ(sql("SELECT count(*) FROM items WHERE substr(secret, 1, 1) = x'01'"), "0\n") << "every item resealed";
    EXPECT_EQ(sql("SELECT count(*) FROM items WHERE substr(secret, 1, 1) = x'02'"), "2\n");
    ASSERT_EQ(read(*open(), "bob", &value), errSecSuccess);
    EXPECT_EQ(value, bytesFromString("old bob"));

    // Putting the old seal back no longer works: it would bind the secret to the id alone again.
    sql("UPDATE items SET secret = x'" + oldAlice.substr(0, oldAlice.size() - 1) + "' WHERE account = 'alice'");
    EXPECT_EQ(read(*open(), "alice"), errSecDecode);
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

// A key read once is kept decoded, until another process changes the database: then the next read sees the
// change (PRAGMA data_version), not the key kept in memory.
TEST_F(KeychainSqliteStore, KeptKeysFollowChangesByAnotherProcess) {
    KeychainQuery tag;
    tag.itemClass = kSecClassKey;
    tag.setApplicationTag("device-key");
    const auto makeKey = [](Keychain& keychain) {
        KeyGenerationParameters parameters;
        parameters.attributes.setApplicationTag("device-key");
        parameters.privateKeyAttributes.isPermanent = true;
        return keychain.createRandomKey(parameters).value().applicationLabel();
    };
    auto keychain = open();
    const auto readKey = [&]() -> std::optional<KeyRef> {
        KeychainQuery query = tag;
        query.returnRef = true;
        std::vector<KeychainItem> items;
        if (keychain->copyMatching(query, &items) != errSecSuccess) return std::nullopt;
        return items.at(0).key;
    };
    const Bytes first = makeKey(*keychain);
    for (int read = 0; read < 2; ++read) {
        auto key = readKey();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->applicationLabel(), first);
        EXPECT_TRUE(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{1}));
    }

    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    ChildProcess replacer([&] {
        auto theirs = open();
        if (theirs->deleteMatching(tag) != errSecSuccess) std::_Exit(1);
        makeKey(*theirs);
    });
    ASSERT_EQ(replacer.waitUntil(deadline()), 0);
    auto replaced = readKey();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->applicationLabel(), first);

    ChildProcess remover([&] { std::_Exit(open()->deleteMatching(tag) == errSecSuccess ? 0 : 1); });
    ASSERT_EQ(remover.waitUntil(deadline()), 0);
    EXPECT_FALSE(readKey());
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
