/*
 * Checks which accounts a pass over all of them picks for syncing, with in-memory stores in place
 * of the real ones. pass() starts the manager's pass, turns the requested user ids back into org
 * ids, then answers the downloads and drains the queues, so that one pass is over before the next
 * begins. What a later pass picks depends on the stored fetch times, the manual clock and whether
 * the manager has already made its first pass.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Accounts/SyncTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/ScopedMainExecutor.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using quarnel::testsupport::ManualClock;

const platform::Date kPassNow(1'800'000'000.0);

class SyncPassTest : public ::testing::Test {
protected:
    // An account of its own org, whose setting was fetched `age` seconds ago (none: never).
    std::shared_ptr<VelkAccount> account(const std::string& orgId, std::optional<double> age) {
        // Only the org is stored; the user exists in the account alone. The user id is built from
        // the org id, so accounts of different orgs never share one, which pass() needs to match
        // them up.
        auto org = makeOrg(orgId, orgId + ".example.com");
        if (age) org.uvSettingLastFetchTime = kPassNow.addingTimeInterval(-*age);
        orgs_->storeOrg(orgId, org, nullptr);
        return std::make_shared<VelkAccount>(org, makeUser("user-of-" + orgId), PngHeaderDecoder());
    }

    // The org ids whose accounts the pass synced, in order; their downloads are answered and their completions run.
    std::vector<std::string> pass(const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
        // The flag is checked twice, right after the call and again once the queues are drained,
        // and is expected to be false both times, for an empty list as well.
        bool completionCalled = false;
        manager_->syncUVSettingAndUpdateWarningSignForAllAccounts(accounts, [&] { completionCalled = true; });
        EXPECT_FALSE(completionCalled);
        std::vector<std::string> synced;
        // The outer loop follows the requests, so the result keeps the order in which the manager
        // asked, not the order of the accounts passed in.
        for (const auto& userId : sdk_->takeRequested()) {
            for (const auto& account : accounts) {
                if (account->userId() == userId) synced.push_back(account->orgId());
            }
        }
        for (auto& download : sdk_->takePending()) {  // completes later, as a download would
            download.answer(std::make_shared<FixedPolicy>(velk::sdk::UserVerificationPolicySetting::Kind::preferred),
                            std::nullopt);
        }
        EXPECT_TRUE(drainSyncUpdates(manager_->updateQueue(), *runLoop_));
        EXPECT_FALSE(completionCalled);
        return synced;
    }

    ManualClock clock_{kPassNow};
    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    // Built from runLoop_ and therefore declared after it. pass() runs this same loop to drain
    // what was posted to the main queue.
    quarnel::testsupport::ScopedMainExecutor mainQueue_{runLoop_};
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<ScriptedPolicyDownloads> sdk_ = std::make_shared<ScriptedPolicyDownloads>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<SyncManager> manager_ = std::make_shared<SyncManager>(
        std::make_shared<FixedTouchID>(), sdk_, orgs_, std::make_shared<InMemoryUserStorage>(), log_, clock_);
};

// The ages lie on both sides of the one-hour limit, and -600 puts a fetch time ten minutes ahead
// of the clock. The first pass takes all five regardless.
TEST_F(SyncPassTest, TheFirstPassSyncsEveryAccountAndLaterPassesOnlyStaleOnes) {
    const std::vector<std::shared_ptr<VelkAccount>> accounts{
        account("fresh", 60), account("almost-stale", 3599), account("stale", 3600), account("never", std::nullopt),
        account("future", -600)};

    EXPECT_FALSE(manager_->allAccountsSyncedOnce());
    EXPECT_EQ(pass(accounts), (std::vector<std::string>{"fresh", "almost-stale", "stale", "never", "future"}));
    EXPECT_TRUE(manager_->allAccountsSyncedOnce());

    // A fetch time in the future (the clock was set back) counts as recent.
    EXPECT_EQ(pass(accounts), (std::vector<std::string>{"stale", "never"}));

    // One more second brings "almost-stale" from 3599 to 3600, which is due. "stale" and "never"
    // are expected again although earlier passes synced them, so the test relies on those syncs
    // leaving the stored times as they were.
    clock_.advance(1);
    EXPECT_EQ(pass(accounts), (std::vector<std::string>{"almost-stale", "stale", "never"}));
}

TEST_F(SyncPassTest, AnAccountWithoutOrgRecordIsAlwaysSynced) {
    (void)pass({});
    // This org is never put into the store, so there is no fetch time to judge by and the account
    // counts as due even after the first pass.
    auto orphan = std::make_shared<VelkAccount>(makeOrg("gone", "gone.example.com"), makeUser("u"), PngHeaderDecoder());
    EXPECT_EQ(pass({orphan}), (std::vector<std::string>{"gone"}));
}

TEST_F(SyncPassTest, AnEmptyListOnlyMarksThePassDone) {
    EXPECT_TRUE(pass({}).empty());
    EXPECT_TRUE(manager_->allAccountsSyncedOnce());
    // With no accounts there is no org record to look up, so the store must not be read at all.
    EXPECT_EQ(orgs_->reads(), 0);
    EXPECT_TRUE(sdk_->takeRequested().empty());
}

TEST_F(SyncPassTest, EachFinishedSyncIsLoggedWithItsOrg) {
    (void)pass({account("00oA", std::nullopt), account("00oB", std::nullopt)});
    const auto entries = log_->entries(velk::logger::VelkLoggerLogLevel::info);
    // An assertion rather than an expectation, because the entries are indexed below. Any further
    // info message from the manager would also fail here.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].eventName, "Sync Manager");
    EXPECT_EQ(entries[0].message, "Synced UV setting for 00oA");
    // The downloads are answered in the order they were requested, so the messages follow the
    // order of the accounts.
    EXPECT_EQ(entries[1].message, "Synced UV setting for 00oB");
}

}  // namespace
}  // namespace quarnel
