/*
 * Exercises the SQLite pool and the file lock on real files, and the text form of dates on its
 * own. Each test that touches the disk makes its own TemporaryDirectory, so no rows or locks pass
 * from one to the next. Pool tests that need a table start from openWithTable, change rows in
 * write blocks and count them in a later read block, which shows what was really committed.
 * Expected SQLite errors go through primaryCodeOf, which turns the exception into a number to
 * compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/FileLock.h"
#include "Platform/Sqlite.h"

namespace platform {
namespace {

using quarnel::testsupport::TemporaryDirectory;

// Works once per file: the CREATE has no IF NOT EXISTS, so a second pool on the same path has to
// be opened with SqlitePool::open. Only name is NOT NULL, which the rollback test uses to make a
// statement fail.
std::shared_ptr<SqlitePool> openWithTable(const std::filesystem::path& path, SqliteConfiguration configuration = {}) {
    auto pool = SqlitePool::open(path, std::move(configuration));
    pool->write([](SqliteConnection& db) {
        db.executeScript("CREATE TABLE items (name TEXT NOT NULL, count INTEGER, data BLOB, stamp TEXT);");
    });
    return pool;
}

// Gives 0 when body throws nothing, so comparing with "not 0" means "some SqliteError was thrown".
// Exceptions of other types pass through and fail the calling test.
int primaryCodeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const SqliteError& error) {
        return error.primaryResultCode();
    }
    return 0;
}

TEST(SqliteDates, FormatIsUtcWithMillisecondsAndParsesBack) {
    const Date date(1709647629.123);  // 2024-03-05 14:07:09.123 UTC
    EXPECT_EQ(sqlite_date::format(date), "2024-03-05 14:07:09.123");
    auto parsed = sqlite_date::parse("2024-03-05 14:07:09.123");
    ASSERT_TRUE(parsed);
    // Doubles of this size lie about 2.4e-7 apart, so a time with a fraction is compared within a
    // microsecond, not exactly.
    EXPECT_NEAR(parsed->timeIntervalSince1970(), date.timeIntervalSince1970(), 1e-6);
}

TEST(SqliteDates, ReadsWithOrWithoutFractionAndRefusesOtherForms) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // An absent seconds value marks text that parse must refuse.
    const Case cases[] = {
        {"2024-03-05 14:07:09", 1709647629.0},
        {"2024-03-05 14:07:09.5", 1709647629.5},
        {"2024-03-05 14:07:09.123456", 1709647629.123456},
        {"2024-03-05T14:07:09.123", std::nullopt},
        {"2024-03-05 14:07:09.123Z", std::nullopt},
        {"2024-03-05 14:07:09.", std::nullopt},
        {"2024-03-05 14:07", std::nullopt},
        {"2024-13-05 14:07:09", std::nullopt},
        {"", std::nullopt},
        {"not a date at all!!", std::nullopt},
    };
    for (const auto& row : cases) {
        auto parsed = sqlite_date::parse(row.text);
        // Stops the test on a mismatch, so row.seconds is known to hold a value when it is
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), row.seconds.has_value()) << row.text;
        if (parsed) {
            EXPECT_NEAR(parsed->timeIntervalSince1970(), *row.seconds, 1e-6) << row.text;
        }
    }
}

TEST(SqlitePool, BindsPositionalAndNamedArgumentsAndReadsColumnsByName) {
    TemporaryDirectory folder;
    auto pool = openWithTable(folder / "db");
    const Date stamp(1709647629.123);
    pool->write([&](SqliteConnection& db) {
        db.execute("INSERT INTO items (name, count, data, stamp) VALUES (?, ?, ?, ?)",
                   SqlitePositionalArguments{"first", 7, Bytes{0, 1, 2}, stamp});
        // Names are given without their colon. The extra "unused" entry must be ignored: a surplus
        // name is no error, while a missing one is (see the next test).
        db.execute("INSERT INTO items (name, count, data, stamp) VALUES (:name, :count, :data, :stamp)",
                   SqliteNamedArguments{{"name", "second"},
                                        {"count", std::nullopt},
                                        {"data", Bytes{}},
                                        {"stamp", "2024-03-05 14:07:09"},
                                        {"unused", 1}});
    });
    auto rows = pool->read([](SqliteConnection& db) { return db.fetchAll("SELECT * FROM items ORDER BY rowid"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("name"), "first");
    EXPECT_EQ(rows[0].integer("count"), 7);
    EXPECT_EQ(rows[0].bytes("data"), (Bytes{0, 1, 2}));
    EXPECT_EQ(rows[0].text("stamp"), "2024-03-05 14:07:09.123");
    EXPECT_EQ(rows[0].date("stamp"), stamp);
    // NULL, an empty blob (not NULL), a date without fraction, a missing column, a column of another kind.
    EXPECT_TRUE(rows[1].isNull("count"));
    EXPECT_EQ(rows[1].integer("count"), std::nullopt);
    EXPECT_EQ(rows[1].bytes("data"), Bytes{});
    EXPECT_EQ(rows[1].date("stamp"), Date(1709647629.0));
    EXPECT_EQ(rows[1].text("nope"), std::nullopt);
    // The text "second" is not converted to a number; the answer is absent, just as for NULL or an
    // unknown column.
    EXPECT_EQ(rows[1].integer("name"), std::nullopt);
}

TEST(SqlitePool, MissingArgumentsFailBeforeAnythingRuns) {
    TemporaryDirectory folder;
    auto pool = openWithTable(folder / "db");
    // No value at all, one too few, a wrong name, and no argument list. SQLite itself treats an
    // unbound parameter as NULL, so without the check the second body would store ("a", NULL), as
    // count allows NULL, and the others would report a constraint error instead of 25.
    const std::vector<std::function<void(SqliteConnection&)>> bodies = {
        [](SqliteConnection& db) { db.execute("INSERT INTO items (name) VALUES (?)", SqlitePositionalArguments{}); },
        [](SqliteConnection& db) {
            db.execute("INSERT INTO items (name, count) VALUES (?, ?)", SqlitePositionalArguments{"a"});
        },
        [](SqliteConnection& db) {
            db.execute("INSERT INTO items (name) VALUES (:name)", SqliteNamedArguments{{"other", "a"}});
        },
        [](SqliteConnection& db) { db.execute("INSERT INTO items (name) VALUES (:name)"); },
    };
    for (const auto& body : bodies) {
        EXPECT_EQ(primaryCodeOf([&] { pool->write(body); }), 25 /* SQLITE_RANGE */);
    }
    EXPECT_EQ(pool->read([](SqliteConnection& db) { return db.fetchAll("SELECT * FROM items"); }).size(), 0u);
}

TEST(SqlitePool, AWriteBlockThatThrowsLeavesNothing) {
    TemporaryDirectory folder;
    auto pool = openWithTable(folder / "db");
    // An exception that has nothing to do with SQLite must roll the block back too, and reach the
    // caller with its own type.
    EXPECT_THROW(pool->write([](SqliteConnection& db) {
        db.execute("INSERT INTO items (name) VALUES ('kept?')");
        throw std::runtime_error("the block fails");
    }),
                 std::runtime_error);
    // A failing statement rolls back the statements before it, too.
    EXPECT_NE(primaryCodeOf([&] {
                  pool->write([](SqliteConnection& db) {
                      db.execute("INSERT INTO items (name) VALUES ('kept?')");
                      db.execute("INSERT INTO items (name) VALUES (NULL)");
                  });
              }),
              0);
    // Covers both blocks above: a row left behind by either would make this count 1 or 2.
    EXPECT_EQ(pool->read([](SqliteConnection& db) { return db.fetchAll("SELECT * FROM items"); }).size(), 0u);
    // The writer is usable afterwards.
    pool->write([](SqliteConnection& db) { db.execute("INSERT INTO items (name) VALUES ('after')"); });
    EXPECT_EQ(pool->read([](SqliteConnection& db) { return db.fetchAll("SELECT * FROM items"); }).size(), 1u);
}

TEST(SqlitePool, AReadBlockSeesOneStateWhileAWriteCommits) {
    TemporaryDirectory folder;
    auto pool = openWithTable(folder / "db");
    pool->read([&](SqliteConnection& db) {
        EXPECT_EQ(db.fetchAll("SELECT * FROM items").size(), 0u);
        // Runs on the same thread while the read block is still open, so it would hang or fail if
        // a writer had to wait for readers.
        pool->write([](SqliteConnection& writer) { writer.execute("INSERT INTO items (name) VALUES ('new')"); });
        // The write has returned and its row is committed, yet this block still sees the state of
        // its first fetch.
        EXPECT_EQ(db.fetchAll("SELECT * FROM items").size(), 0u);
        // Readers cannot write.
        EXPECT_NE(primaryCodeOf([&] { db.execute("INSERT INTO items (name) VALUES ('reader')"); }), 0);
    });
    EXPECT_EQ(pool->read([](SqliteConnection& db) { return db.fetchAll("SELECT * FROM items"); }).size(), 1u);
}

// With no reader connections, reads run on the writer's connection: its own commits leave data_version as it
// is (only another connection's move it), and a read takes no write lock.
TEST(SqlitePool, WithoutReadersReadsShareTheWriterConnection) {
    TemporaryDirectory folder;
    SqliteConfiguration single;
    single.maximumReaderCount = 0;
    // With no waiting, a read that needed the lock would fail at once instead of passing after a
    // delay.
    single.busyTimeout = std::chrono::milliseconds(0);
    auto pool = openWithTable(folder / "db", single);
    auto other = SqlitePool::open(folder / "db", {});
    // SQLite's data_version can be compared only between calls on one connection, which having no
    // readers guarantees here.
    const auto dataVersion = [&] {
        return pool->read([](SqliteConnection& db) { return db.fetchOne("PRAGMA data_version")->integer(0); });
    };
    const auto before = dataVersion();
    pool->write([](SqliteConnection& db) { db.execute("INSERT INTO items (name) VALUES ('own')"); });
    // A read on a separate connection would have seen the value move after the pool's own commit.
    EXPECT_EQ(dataVersion(), before);

    other->write([&](SqliteConnection& db) {
        db.execute("INSERT INTO items (name) VALUES ('other')");
        // The other pool holds the write lock and the read does not wait for it (no busy time-out here).
        EXPECT_EQ(pool->read([](SqliteConnection& reader) { return reader.fetchAll("SELECT * FROM items"); }).size(),
                  1u);
    });
    EXPECT_NE(dataVersion(), before);
}

TEST(SqlitePool, MakesThePrivateFileInWalModeAndRefusesALink) {
    TemporaryDirectory folder;
    const auto path = folder / "db";
    int prepared = 0;
    SqliteConfiguration configuration;
    // Captures the counter by reference, so calls made through the pool's copy of the
    // configuration still count here; prepared therefore has to outlive the pool.
    configuration.prepareConnection = [&](SqliteConnection& connection) {
        ++prepared;
        // Already in WAL mode, so that a schema made here is made in the file's final mode.
        EXPECT_EQ(connection.fetchOne("PRAGMA journal_mode")->text("journal_mode"), "wal");
        // SQLite normally deletes the -wal and -shm files when the last connection closes; this
        // setting keeps them for the checks after the block.
        connection.setPersistentWriteAheadLog(true);
    };
    {
        // The inner scope closes the pool before the files are examined.
        auto pool = openWithTable(path, configuration);
        pool->read([](SqliteConnection& db) { (void)db.fetchAll("SELECT * FROM items"); });
        EXPECT_EQ(prepared, 2);  // the writer and one reader
        EXPECT_EQ(
            pool->read([](SqliteConnection& db) { return db.fetchOne("PRAGMA journal_mode"); })->text("journal_mode"),
            "wal");
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The log files outlive the pool.
    EXPECT_TRUE(std::filesystem::exists(folder / "db-wal"));
    EXPECT_TRUE(std::filesystem::exists(folder / "db-shm"));

    // The link leads to a valid database, so the refusal can come only from its being a link.
    std::filesystem::create_symlink(path, folder / "link");
    EXPECT_EQ(primaryCodeOf([&] { (void)SqlitePool::open(folder / "link", {}); }), 14 /* SQLITE_CANTOPEN */);
}

TEST(SqlitePool, APreparationStepThatThrowsFailsTheOpening) {
    TemporaryDirectory folder;
    SqliteConfiguration configuration;
    configuration.prepareConnection = [](SqliteConnection&) { throw SqliteError(1, "refused"); };
    // The code thrown by the preparation step comes out of open unchanged.
    EXPECT_EQ(primaryCodeOf([&] { (void)SqlitePool::open(folder / "db", configuration); }), 1);
}

TEST(FileLock, RefusesALinkAndMakesAPrivateFile) {
    TemporaryDirectory folder;
    { FileLock lock(folder / "db.lock"); }
    struct stat info {};
    ASSERT_EQ(::stat((folder / "db.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::filesystem::create_symlink(folder / "db.lock", folder / "link.lock");
    EXPECT_THROW(FileLock(folder / "link.lock"), Error);
}

TEST(FileLock, TryLockGivesWayToAHolderAndTakesTheLockOnceItIsFree) {
    TemporaryDirectory folder;
    auto first = FileLock::tryLock(folder / "instance.lock");
    ASSERT_TRUE(first);
    // The lock counts between two handles of one process as well, and a held lock is answered with
    // nullptr, not an exception.
    EXPECT_EQ(FileLock::tryLock(folder / "instance.lock"), nullptr);
    // Destroying the handle is what releases the lock.
    first.reset();
    EXPECT_TRUE(FileLock::tryLock(folder / "instance.lock"));
    std::filesystem::create_symlink(folder / "instance.lock", folder / "link.lock");
    // The lock is free by now, so this shows that a link is an error and is not reported as "held
    // by someone else".
    EXPECT_THROW((void)FileLock::tryLock(folder / "link.lock"), Error);
}

}  // namespace
}  // namespace platform
