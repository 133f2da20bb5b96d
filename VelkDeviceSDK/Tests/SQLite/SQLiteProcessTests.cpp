#include <signal.h>
#include <unistd.h>

#include "IntegrationTests/Support/ChildProcess.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

using quarnel::testsupport::ChildProcess;
using quarnel::testsupport::runInChildProcess;

// Ends its process in the middle of storing an enrollment whose identifier starts with "doomed": after the
// Enrollment row and the first method row have been written, inside the write transaction.
class KilledMidStore : public QuarnelSharedSQLite {
public:
    using QuarnelSharedSQLite::QuarnelSharedSQLite;

protected:
    StatementArguments factorStatementArgs(const std::string& enrollmentId, const std::string& orgId,
                                           const VelkFactorMetadata& factorData, platform::Date creationDate) override {
        if (enrollmentId.starts_with("doomed") && ++methodsOfDoomed_ == 2) ::raise(SIGKILL);
        return QuarnelSharedSQLite::factorStatementArgs(enrollmentId, orgId, factorData, creationDate);
    }

private:
    int methodsOfDoomed_ = 0;
};

class SQLiteProcesses : public SQLiteFixture, public ::testing::Test {
protected:
    const Methods allMethods{.push = true, .totp = true, .signedNonce = true};

    void SetUp() override {
        // The column key pair exists before any child is made, so every process encrypts under the same pair.
        (void)columnEncryption->encrypt(std::string("warm-up"));
    }

    std::size_t methodCount(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
        return std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment)->enrolledFactors().size();
    }
};

TEST_F(SQLiteProcesses, AWriterKilledMidTransactionLeavesEveryEnrollmentWholeOrAbsent) {
    {
        // Closed again before the fork: a child never uses connections it did not open.
        auto store = makeSQLiteStore();
        store->storeEnrollment(makeEnrollment(store, "org1", "user1", "kept", 1700000000, allMethods));
    }
    const int status = runInChildProcess([&] {
        auto store = makeSQLiteStore<KilledMidStore>();
        store->storeEnrollment(makeEnrollment(store, "org1", "user2", "whole", 1700000100, allMethods));
        // Replaces user1's enrollment: the old one's rows are deleted in the same transaction that dies.
        store->storeEnrollment(makeEnrollment(store, "org1", "user1", "doomed", 1700000200, allMethods));
        ::_exit(3);  // not reached
    });
    EXPECT_EQ(status, -1) << "the child was killed";

    const auto dump = pythonDump();
    EXPECT_EQ(dump["integrity"], "ok");
    auto store = makeSQLiteStore();
    EXPECT_EQ(store->enrollmentById("doomed"), nullptr);
    ASSERT_TRUE(store->enrollmentById("kept"));
    EXPECT_EQ(methodCount(store->enrollmentById("kept")), 3u);
    EXPECT_EQ(methodCount(store->enrollmentById("whole")), 3u);
    EXPECT_EQ(dump["rows"]["EnrolledMethod"].size(), 6u);
}

TEST_F(SQLiteProcesses, TwoProcessesMakeTheFileAndWriteTogetherWithoutLosingAnything) {
    ASSERT_FALSE(std::filesystem::exists(databasePath()));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    constexpr int kEnrollments = 12;
    const auto writer = [&](const std::string& orgId) {
        // Both start at once: the parent closing the pipe wakes them together.
        ::close(gate[1]);
        char ignored;
        (void)::read(gate[0], &ignored, 1);
        auto store = makeSQLiteStore();
        std::vector<std::shared_ptr<AuthenticatorEnrollment>> enrollments;
        for (int index = 0; index < kEnrollments; ++index) {
            auto enrollment = makeEnrollment(store, orgId, "user" + std::to_string(index),
                                             orgId + "-" + std::to_string(index), 1700000000 + index, allMethods);
            store->storeEnrollment(enrollment);
            enrollments.push_back(enrollment);
        }
        store->storeDeviceEnrollment(makeDeviceEnrollment(orgId), orgId);
        store->storeAuthenticatorPolicy(makePolicy(orgId), orgId);
        for (int index = 0; index < kEnrollments; index += 2) store->deleteEnrollment(enrollments[index]);
    };
    ChildProcess first([&] { writer("orgA"); });
    ChildProcess second([&] { writer("orgB"); });
    ::close(gate[0]);
    ::close(gate[1]);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);

    const auto dump = pythonDump();
    EXPECT_EQ(dump["integrity"], "ok");
    EXPECT_EQ(dump["objects"], 8) << "one schema";
    EXPECT_EQ(dump["user_version"], 2);
    auto store = makeSQLiteStore();
    for (const std::string orgId : {"orgA", "orgB"}) {
        auto enrollments = store->enrollmentsByOrgId(orgId);
        EXPECT_EQ(enrollments.size(), static_cast<std::size_t>(kEnrollments / 2)) << orgId;
        for (const auto& enrollment : enrollments) {
            EXPECT_EQ(methodCount(enrollment), 3u) << enrollment->enrollmentId();
            EXPECT_EQ(enrollment->user().name, enrollment->user().id + " name");
        }
        EXPECT_EQ(store->deviceEnrollmentByOrgId(orgId).id(), "device-" + orgId);
    }
    EXPECT_EQ(logged("Error on sqlitePool initialization"), 0u);
}

}  // namespace
}  // namespace velk::sdk::testing
