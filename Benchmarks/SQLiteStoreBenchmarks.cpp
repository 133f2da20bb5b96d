/*
 * Times storing and reading one enrollment through the store, and runs matching SQL through the
 * bare SQLite C API as a floor to compare with. Each benchmark builds its own SQLiteBench, which
 * creates the database and stores the enrollment. The floor benchmarks then open a second
 * connection to that file, so the fixture has to come first: the tables and rows they use are the
 * ones it wrote. Two further benchmarks time the column encryption alone, and the last one
 * alternates store reads and floor reads within one run.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BareEcies.h"
#include "Platform/AppMetadata.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"
#include "VelkDeviceSDK/Sources/QuarnelSharedSQLite.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "SideBySide.h"

namespace {

using namespace velk::sdk;

// A private home and keychain, the store over a fresh database in it, and one enrollment with a push, a
// signed-nonce and a one-time-password method.
class SQLiteBench {
public:
    SQLiteBench()
        : keychain_(std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                         platform::AppMetadata::entitledKeychainAccessGroups())),
          installed_(keychain_) {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and
        // not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        // The same crypto object goes to the encryption manager, the store, the factors and the
        // enrollment, so they all work with one set of keys.
        crypto = std::make_shared<VelkCryptoManager>("", std::make_shared<SecKeyHelper>(), nullptr);
        encryption = std::make_shared<VelkSQLiteEncryptionManager>(crypto, false);
        auto storage = std::make_shared<VelkSQLitePersistentStorage>(
            folder_ / "db", DeviceSDKStorageVersion::v2, platform::FileManager::defaultManager(),
            std::make_shared<VelkSQLiteConnectionBuilder>(), std::nullopt, nullptr);
        auto config = std::make_shared<ApplicationConfig>("Quarnel", "1.0", platform::AppMetadata::applicationGroup());
        store = std::make_shared<QuarnelSharedSQLite>(storage, crypto, nullptr, encryption, config, nullptr);
        (void)crypto->generate(platform::KeyType::ecSecPrimeRandom, "pop", false, false, false, std::nullopt);
        // The push and signed-nonce factors refer by tag to the key "pop" generated just above.
        // The one-time-password factor carries the shared secret itself, with 6 and 30 as its
        // settings; the floor binds the same two numbers by hand.
        AuthenticatorEnrollment::Factors factors{
            std::make_shared<VelkFactorPush>(
                std::make_shared<VelkFactorMetadataPush>("push-1", "pop", std::nullopt, std::nullopt, std::nullopt),
                crypto, nullptr, nullptr),
            std::make_shared<VelkFactorSignedNonce>(
                std::make_shared<VelkFactorMetadataSignedNonce>("nonce-1", "pop", std::nullopt), crypto, nullptr, nullptr),
            VelkFactorTOTP::make(std::make_shared<VelkFactorMetadataTOTP>("totp-1", 6, 30, VelkTOTPAlgorithmType::hmacSha1,
                                                                           secret, "totp_totp-1"),
                                 crypto, nullptr, nullptr, false)};
        // Date 1700000000 is 2023-11-14 22:13:20 UTC, the text that the floor binds as
        // :createdTimestamp. If one changes, the other must follow. The factors are moved in, so
        // the local is spent afterwards.
        enrollment = std::make_shared<AuthenticatorEnrollment>(
            Organization{"org1", *platform::Url::parse("https://org1.example.com")}, User{"user1", "User One"}, "enr1",
            "device-1", std::nullopt, platform::Date(1700000000), std::move(factors), crypto, nullptr, store, config,
            nullptr);
        // Stored once here so that reads find a row, and so that every timed store afterwards
        // rewrites an existing enrollment instead of inserting a first one.
        store->storeEnrollment(enrollment);
    }
    // The enrollment was handed the store as well, so both references are dropped before the
    // folder is deleted. The error_code overload keeps a failed removal from throwing out of the
    // destructor. A Floor declared after the bench is destroyed before it, so its connection is
    // closed by the time this runs.
    ~SQLiteBench() {
        store.reset();
        enrollment.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path databasePath() const { return folder_ / "db"; }

    // Twenty ASCII bytes. The initializer runs before the constructor body, which passes the value
    // to the one-time-password factor.
    const platform::Bytes secret = platform::bytesFromString("12345678901234567890");

private:
    std::shared_ptr<platform::Keychain> keychain_;
    // Built from keychain_, so it must stay declared after it: members are initialized in
    // declaration order.
    platform::ScopedStandardKeychain installed_;
    std::filesystem::path folder_;

public:
    // Declared after the keychain members and therefore destroyed before them, so the keychain
    // outlasts the objects that were set up while it was installed.
    std::shared_ptr<VelkCryptoManager> crypto;
    std::shared_ptr<VelkSQLiteEncryptionManager> encryption;
    std::shared_ptr<QuarnelSharedSQLite> store;
    std::shared_ptr<AuthenticatorEnrollment> enrollment;
};

void BM_SQLiteStoreEnrollment(benchmark::State& state) {
    SQLiteBench bench;
    // The enrollment already exists from the fixture, so each iteration measures a rewrite of the
    // same enrollment and its three methods, and the database does not gain enrollments as the
    // iterations go on.
    for (auto _ : state) bench.store->storeEnrollment(bench.enrollment);
}
BENCHMARK(BM_SQLiteStoreEnrollment);

void BM_SQLiteEnrollmentById(benchmark::State& state) {
    SQLiteBench bench;
    for (auto _ : state) benchmark::DoNotOptimize(bench.store->enrollmentById("enr1"));
}
BENCHMARK(BM_SQLiteEnrollmentById);

// The column encryption of one store (the name and the secret) and of one read (the same two decrypted).
void BM_SQLiteColumnEncryptionOfOneStore(benchmark::State& state) {
    SQLiteBench bench;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.encryption->encrypt(std::string("User One")));
        benchmark::DoNotOptimize(bench.encryption->encrypt(bench.secret));
    }
}
BENCHMARK(BM_SQLiteColumnEncryptionOfOneStore);

void BM_SQLiteColumnDecryptionOfOneRead(benchmark::State& state) {
    SQLiteBench bench;
    // Both values are encrypted ahead of the loop so that only decryption is timed. They must come
    // from this bench's own manager, whose keys the loop uses to decrypt them.
    const auto name = bench.encryption->encrypt(std::string("User One"));
    const auto secret = bench.encryption->encrypt(bench.secret);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.encryption->decrypt(name));
        benchmark::DoNotOptimize(bench.encryption->decrypt(secret));
    }
}
BENCHMARK(BM_SQLiteColumnDecryptionOfOneRead);

// The floor: the store's statements and transactions through the bare C API, with prepared statements kept and
// the encrypted values made once. Every call is checked, so that the floor never times a statement that fails or
// a parameter name that the statement does not have.
class Floor {
public:
    explicit Floor(const std::filesystem::path& path) {
        // Without SQLITE_OPEN_CREATE a wrong path fails here instead of quietly producing an empty
        // database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail(db_);
        // The bench's store works on the same file, so a lock held by another connection is waited
        // for, up to 10 seconds, before SQLITE_BUSY is returned.
        sqlite3_busy_timeout(db_, 10000);
        // This setting belongs to the connection and is not saved in the file, so the floor has to
        // set it for itself.
        exec("PRAGMA synchronous=FULL");
    }
    // Statements are finalized first: sqlite3_close_v2 would otherwise keep the connection alive
    // until the last of them is gone.
    ~Floor() {
        for (auto* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // The returned statement stays owned by this object, which finalizes it on destruction;
    // callers must not finalize it or use it afterwards. The PERSISTENT flag tells SQLite that the
    // statement will be kept and reused many times.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) fail(db_);
        statements_.push_back(statement);
        return statement;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_);
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. That is needed because callers
    // pass literals, whose temporary std::string is gone before the statement is run. Indexes
    // start at 1.
    static void text(sqlite3_stmt* s, int index, const std::string& value) {
        check(s, sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    // The name is looked up again on every bind, so that lookup is part of the floor's measured
    // time.
    static void text(sqlite3_stmt* s, const char* name, const std::string& value) { text(s, parameter(s, name), value); }
    static void blob(sqlite3_stmt* s, const char* name, const platform::Bytes& value) {
        check(s, sqlite3_bind_blob(s, parameter(s, name), value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT));
    }
    static void integer(sqlite3_stmt* s, const char* name, std::int64_t value) {
        check(s, sqlite3_bind_int64(s, parameter(s, name), value));
    }
    // Steps to the end, reading every column of every row as the store does; answers the rows.
    static int run(sqlite3_stmt* s) {
        int rows = 0;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            ++rows;
            for (int column = 0; column < sqlite3_column_count(s); ++column) {
                // Everything that is not a blob is fetched as text, so integers are converted and
                // NULL gives a null pointer. The size is asked for after the fetch, so that it
                // describes the converted value.
                if (sqlite3_column_type(s, column) == SQLITE_BLOB) {
                    benchmark::DoNotOptimize(sqlite3_column_blob(s, column));
                } else {
                    benchmark::DoNotOptimize(sqlite3_column_text(s, column));
                }
                benchmark::DoNotOptimize(sqlite3_column_bytes(s, column));
            }
        }
        // The loop ends on any code but SQLITE_ROW, so a busy database or a broken constraint also
        // lands here and throws instead of passing for an empty result.
        if (step != SQLITE_DONE) fail(sqlite3_db_handle(s));
        sqlite3_reset(s);
        // sqlite3_reset keeps the bindings, so they are cleared separately. Otherwise the
        // :sharedSecret bound for "totp-1" would still be set when the next iteration writes
        // "push-1".
        sqlite3_clear_bindings(s);
        return rows;
    }

private:
    // The message is read from the connection, so this must be called before another call on it
    // replaces the error. A null handle means that SQLite could not even allocate the connection.
    [[noreturn]] static void fail(sqlite3* db) { throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory"); }
    static void check(sqlite3_stmt* s, int result) {
        if (result != SQLITE_OK) fail(sqlite3_db_handle(s));
    }
    static int parameter(sqlite3_stmt* s, const char* name) {
        const int index = sqlite3_bind_parameter_index(s, name);
        // SQLite answers 0 for an unknown name, as valid indexes start at 1.
        if (index == 0) throw std::runtime_error(std::string("The statement has no parameter ") + name);
        return index;
    }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void BM_SQLiteFloorStoreEnrollment(benchmark::State& state) {
    SQLiteBench bench;
    Floor floor(bench.databasePath());
    // Preparing compiles against the existing schema, so it works only because the bench has
    // already created the tables.
    auto methodsDelete = floor.prepare(VelkSharedSQLite::kMethodsDelete);
    auto orgUser = floor.prepare(VelkSharedSQLite::kEnrollmentOfOrgUser);
    auto enrollmentUpsert = floor.prepare(VelkSharedSQLite::kEnrollmentUpsert);
    auto methodUpsert = floor.prepare(VelkSharedSQLite::kMethodUpsert);
    const auto name = bench.encryption->encrypt(std::string("User One"));
    const auto secret = bench.encryption->encrypt(bench.secret);
    for (auto _ : state) {
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
        // and not halfway through the statements.
        floor.exec("BEGIN IMMEDIATE");
        Floor::text(methodsDelete, 1, "enr1");
        Floor::text(methodsDelete, 2, "org1");
        Floor::run(methodsDelete);
        Floor::text(orgUser, 1, "org1");
        Floor::text(orgUser, 2, "user1");
        // Only the methods were deleted, so the enrollment from the fixture must still be found,
        // as exactly one row.
        if (Floor::run(orgUser) != 1) throw std::runtime_error("The floor's enrollment is missing");
        // Formatted once per iteration and shared by the enrollment row and its three method rows.
        const std::string now = platform::sqlite_date::format(platform::Date::now());
        Floor::text(enrollmentUpsert, ":enrollmentId", "enr1");
        Floor::text(enrollmentUpsert, ":orgId", "org1");
        Floor::text(enrollmentUpsert, ":orgUrl", "https://org1.example.com");
        Floor::text(enrollmentUpsert, ":userId", "user1");
        Floor::blob(enrollmentUpsert, ":username", name);
        Floor::text(enrollmentUpsert, ":deviceId", "device-1");
        Floor::text(enrollmentUpsert, ":createdTimestamp", "2023-11-14 22:13:20.000");
        Floor::text(enrollmentUpsert, ":updatedTimestamp", now);
        Floor::run(enrollmentUpsert);
        // The methods the store writes: push (1), signed nonce (2), one-time password (0).
        for (const auto& [type, id] : {std::pair{1, "push-1"}, std::pair{2, "nonce-1"}, std::pair{0, "totp-1"}}) {
            Floor::text(methodUpsert, ":id", id);
            Floor::text(methodUpsert, ":enrollmentId", "enr1");
            Floor::text(methodUpsert, ":enrollmentOrgId", "org1");
            Floor::integer(methodUpsert, ":type", type);
            Floor::text(methodUpsert, ":createdTimestamp", "2023-11-14 22:13:20.000");
            Floor::text(methodUpsert, ":updatedTimestamp", now);
            // Parameters skipped for a type stay NULL, because run cleared the bindings after the
            // previous row. For "nonce-1" (type 2) only the key tag is added to the common
            // columns.
            if (type != 0) Floor::text(methodUpsert, ":proofOfPossessionKeyTag", "pop");
            if (type == 1) Floor::integer(methodUpsert, ":transactionTypes", 1);
            if (type == 0) {
                Floor::integer(methodUpsert, ":passCodeLength", 6);
                Floor::integer(methodUpsert, ":timeIntervalSec", 30);
                Floor::integer(methodUpsert, ":algorithm", 0);
                Floor::blob(methodUpsert, ":sharedSecret", secret);
            }
            Floor::run(methodUpsert);
        }
        floor.exec("COMMIT");
    }
}
BENCHMARK(BM_SQLiteFloorStoreEnrollment);

void BM_SQLiteFloorEnrollmentById(benchmark::State& state) {
    SQLiteBench bench;
    Floor floor(bench.databasePath());
    auto byId = floor.prepare(VelkSharedSQLite::kEnrollmentById);
    auto methods = floor.prepare(VelkSharedSQLite::kMethodsOfEnrollment);
    for (auto _ : state) {
        floor.exec("BEGIN DEFERRED");
        Floor::text(byId, 1, "enr1");
        const int enrollments = Floor::run(byId);
        Floor::text(methods, 1, "enr1");
        const int methodRows = Floor::run(methods);
        floor.exec("COMMIT");
        // Three rows are the push, signed-nonce and one-time-password methods stored by the
        // fixture. Any other count means that the timing covered different work.
        if (enrollments != 1 || methodRows != 3) throw std::runtime_error("The floor read another enrollment");
    }
}
BENCHMARK(BM_SQLiteFloorEnrollmentById);

// One enrollment read by id through the store, side by side with its floor: the bare read above plus a bare
// decryption (OpenSSL, the key in memory) of the two columns the read decrypts, the name and the secret.
void BM_SQLiteEnrollmentByIdVsFloor(benchmark::State& state) {
    namespace bare = quarnel::benchmarks::bare_ecies;
    SQLiteBench bench;
    Floor floor(bench.databasePath());
    auto byId = floor.prepare(VelkSharedSQLite::kEnrollmentById);
    auto methods = floor.prepare(VelkSharedSQLite::kMethodsOfEnrollment);
    // A fresh key unrelated to the store's: it opens only the two values sealed just below, and
    // the variant given to bareOpen must be the one they were sealed with.
    const bare::Key columnKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const auto variant = bare::Variant::variableIvSha512;
    const auto name = bare::bareSeal(columnKey.get(), platform::bytesFromString("User One"), variant);
    const auto secret = bare::bareSeal(columnKey.get(), bench.secret, variant);
    if (!bench.store->enrollmentById("enr1")) throw std::runtime_error("The store lost its enrollment");
    // Each side makes 41 × 20 = 820 measured calls, after one unmeasured warm-up round of 20. The
    // goal of 3 is only reported beside the ratio; exceeding it does not fail the run.
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 41, .callsPerRound = 20, .goal = 3},
        quarnel::benchmarks::eachCall([&] { benchmark::DoNotOptimize(bench.store->enrollmentById("enr1")); }),
        quarnel::benchmarks::eachCall([&] {
            // Row counts are not checked in this loop, but a failing statement still throws from
            // run.
            floor.exec("BEGIN DEFERRED");
            Floor::text(byId, 1, "enr1");
            Floor::run(byId);
            Floor::text(methods, 1, "enr1");
            Floor::run(methods);
            floor.exec("COMMIT");
            benchmark::DoNotOptimize(bare::bareOpen(columnKey.get(), name, variant));
            benchmark::DoNotOptimize(bare::bareOpen(columnKey.get(), secret, variant));
        }));
}
QUARNEL_SIDE_BY_SIDE(BM_SQLiteEnrollmentByIdVsFloor);

}  // namespace
