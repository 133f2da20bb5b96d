/*
 * Checks how AccountList joins four sources into rows: the enrollment manager's listing, the SDK's
 * enrollments, and the user and org records. The list fills itself at construction, so a test sets
 * up its sources first and then calls makeList. Later changes show only after reloadAccounts,
 * which rebuilds before it returns, or reload, which rebuilds off the main thread and answers on
 * the main queue. The tests compare rows as pairs of user id and account count for the org.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "IntegrationTests/Support/ScopedMainExecutor.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;

// The sources are shared with the lists made from them, so changing a source's contents affects a
// list's next reload, while replacing a pointer here affects only lists made afterwards.
class AccountListTest : public ::testing::Test {
protected:
    // A complete account: enrollment, org record and user record.
    void addAccount(const std::string& userId, const std::string& orgId) {
        const auto org = makeOrg(orgId, orgId + ".example.com");
        const auto user = makeUser(userId);
        orgs_->storeOrg(orgId, org, nullptr);
        users_->storeUser(userId, user, nullptr);
        // Enrollments and accounts are appended in call order. The row order in the tests, and the
        // erase by position in one of them, rely on that.
        sdk_->enrollments.push_back(makeEnrollment(userId, orgId));
        manager_->accounts.push_back(std::make_shared<VelkAccount>(org, user, PngHeaderDecoder()));
    }

    std::shared_ptr<AccountList> makeList() {
        return std::make_shared<AccountList>(manager_, users_, orgs_, sdk_,
                                             std::make_shared<velk::logger::testing::RecordingLogger>());
    }

    // Reduces each item to user id and count, after checking that its user, org and enrollment all
    // belong to the same account. A wrong join thus fails even where the pairs look right.
    static std::vector<std::pair<std::string, int>> rows(const AccountListItems& items) {
        std::vector<std::pair<std::string, int>> rows;
        for (const auto& item : items) {
            EXPECT_EQ(item->user.userId, item->account->userId());
            EXPECT_EQ(item->org.orgId, item->account->orgId());
            EXPECT_EQ(item->enrollment->userId(), item->account->userId());
            rows.emplace_back(item->account->userId(), item->countForOrg);
        }
        return rows;
    }

    std::shared_ptr<ScriptedEnrollmentManager> manager_ = std::make_shared<ScriptedEnrollmentManager>();
    std::shared_ptr<InMemoryUserStorage> users_ = std::make_shared<InMemoryUserStorage>();
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<StoredEnrollmentsWrapper> sdk_ = std::make_shared<StoredEnrollmentsWrapper>();
};

TEST_F(AccountListTest, NoEnrollmentsGiveAnEmptyListWithoutReadingARecord) {
    const auto list = makeList();
    EXPECT_TRUE(list->accounts().empty());
    // With nothing enrolled, construction and accounts() together must not touch either record
    // store.
    EXPECT_EQ(orgs_->reads(), 0);
    EXPECT_EQ(users_->reads(), 0);
}

TEST_F(AccountListTest, RowsFollowTheSDKsOrderAndCountAccountsPerOrg) {
    addAccount("00u1", "00oA");
    addAccount("00u2", "00oB");
    addAccount("00u3", "00oA");

    const auto list = makeList();  // filled at construction

    // Org 00oA has two accounts, so both 00u1 and 00u3 carry 2, though 00u2 stands between them;
    // 00oB has one.
    const std::vector<std::pair<std::string, int>> expected{{"00u1", 2}, {"00u2", 1}, {"00u3", 2}};
    EXPECT_EQ(rows(list->accounts()), expected);
}

// The count comes from the manager's listing, not from the rows that survive. Losing the user
// record of 00u2 leaves 00u3 alone in 00oB, yet still with count 2. Losing the org record takes
// both rows of 00oB.
TEST_F(AccountListTest, AnAccountWhoseRecordOrEnrollmentIsGoneIsLeftOutButStillCounted) {
    using Rows = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* name;
        std::function<void()> remove;
        Rows expected;
    };
    // Between the enrollment manager's listing and the list's own reads, something of 00u2 (org 00oB, shared
    // with 00u3) goes away.
    const Case cases[] = {
        {"user record", [this] { users_->deleteUser("00u2"); }, Rows{{"00u1", 1}, {"00u3", 2}}},
        {"enrollment", [this] { sdk_->enrollments.erase(sdk_->enrollments.begin() + 1); },
         Rows{{"00u1", 1}, {"00u3", 2}}},
        {"org record", [this] { orgs_->deleteOrg("00oB"); }, Rows{{"00u1", 1}}},
    };
    for (const auto& c : cases) {
        // The remove functions capture the fixture, not the stores, so they act on whichever
        // stores are current when they run. Fresh stores undo the previous case's removal.
        manager_ = std::make_shared<ScriptedEnrollmentManager>();
        users_ = std::make_shared<InMemoryUserStorage>();
        orgs_ = std::make_shared<InMemoryOrgStorage>();
        sdk_ = std::make_shared<StoredEnrollmentsWrapper>();
        addAccount("00u1", "00oA");
        addAccount("00u2", "00oB");
        addAccount("00u3", "00oB");
        // Set before makeList, because the listing it follows happens during construction.
        manager_->afterListing = c.remove;

        EXPECT_EQ(rows(makeList()->accounts()), c.expected) << c.name;
    }
}

TEST_F(AccountListTest, AUserRecordWithoutAnEnrollmentIsNotListed) {
    addAccount("00u1", "00oA");
    // Only the user store learns of this id; neither the manager nor the SDK lists it.
    users_->storeUser("00u-left-behind", makeUser("00u-left-behind"), nullptr);
    EXPECT_EQ(rows(makeList()->accounts()), (std::vector<std::pair<std::string, int>>{{"00u1", 1}}));
}

TEST_F(AccountListTest, AReloadMakesNewRowsAndLeavesEarlierSnapshotsAlone) {
    addAccount("00u1", "00oA");
    const auto list = makeList();
    const auto before = list->accounts();

    list->reloadAccounts();
    const auto again = list->accounts();
    ASSERT_EQ(rows(again), rows(before));
    // The contents are equal but the row objects are new, so a row's address does not identify an
    // account across reloads.
    EXPECT_NE(again.front(), before.front());

    addAccount("00u2", "00oA");
    list->reloadAccounts();
    EXPECT_EQ(rows(list->accounts()), (std::vector<std::pair<std::string, int>>{{"00u1", 2}, {"00u2", 2}}));
    // The old snapshot keeps count 1 although the org now has two accounts; existing rows are not
    // updated in place.
    EXPECT_EQ(rows(before), (std::vector<std::pair<std::string, int>>{{"00u1", 1}}));
}

// The test thread runs the main loop by hand, which lets it see the rebuilt list before the answer
// is delivered.
TEST_F(AccountListTest, TheMainQueuesReloadRebuildsElsewhereAndAnswersOnceOnTheMainQueue) {
    const auto mainLoop = std::make_shared<platform::RunLoopExecutor>();
    std::optional<quarnel::testsupport::ScopedMainExecutor> mainQueue(std::in_place, mainLoop);
    addAccount("00u1", "00oA");
    const auto list = makeList();
    // Added after the list was filled and before the reload starts: the size going from 1 to 2
    // marks the rebuild, and the stores are not changed while another thread reads them.
    addAccount("00u2", "00oA");
    std::atomic<int> listingsOnMain = 0;
    std::atomic<int> listings = 0;
    // Installed after makeList, so the listing made at construction is not counted. The counters
    // are atomic because the hook runs on the rebuilding thread.
    manager_->afterListing = [&] {
        ++listings;
        if (platform::MainQueue::isMainThread()) ++listingsOnMain;
    };
    std::vector<AccountListItems> answers;

    list->reload([&](AccountListItems rows) {
        EXPECT_TRUE(platform::MainQueue::isMainThread());
        answers.push_back(std::move(rows));
    });

    // The rebuild happens while the main queue runs nothing; its answer waits for the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (list->accounts().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(listings, 1);
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(mainLoop->runUntil([&] { return !answers.empty(); }, std::chrono::seconds(10)));
    // Runs whatever is still queued, so that a second answer would be caught by the size check
    // below.
    mainLoop->runPending();
    mainQueue.reset();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(rows(answers[0]), (std::vector<std::pair<std::string, int>>{{"00u1", 2}, {"00u2", 2}}));
    EXPECT_EQ(answers[0], list->accounts()) << "the answer is the list's new rows";
    EXPECT_EQ(listingsOnMain, 0);
}

// Eight tasks of 20 rounds make 160 overlapping reloads. A reader must see two rows each time, not
// an empty or half-filled list.
TEST_F(AccountListTest, ReloadsFromManyThreadsLeaveOneWholeList) {
    addAccount("00u1", "00oA");
    addAccount("00u2", "00oA");
    const auto list = makeList();
    platform::DispatchGroup group;
    for (int i = 0; i < 8; ++i) {
        group.async(platform::DispatchQueue::global(), [list] {
            for (int round = 0; round < 20; ++round) {
                list->reloadAccounts();
                const auto seen = list->accounts();
                EXPECT_EQ(seen.size(), 2u);
            }
        });
    }
    // The tasks use the fixture's stores through the list, so they must finish before the final
    // check and the fixture's teardown.
    group.wait();
    EXPECT_EQ(rows(list->accounts()), (std::vector<std::pair<std::string, int>>{{"00u1", 2}, {"00u2", 2}}));
}

}  // namespace
}  // namespace quarnel
