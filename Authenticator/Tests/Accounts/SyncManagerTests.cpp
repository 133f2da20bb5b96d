/*
 * Exercises the sync of an org's user-verification setting and the warning signs that follow from
 * it. A test stores an account, starts a sync, then answers the download that the scripted SDK
 * holds back; the manager handles the answer on its update queue and finishes on the main queue,
 * which the test has to run. Results are read back from the stores and from the account object.
 * Time stands still at kNow unless a test advances the clock, so stored fetch times can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Tests/Accounts/SyncTestSupport.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "Platform/Dispatch.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using quarnel::testsupport::ManualClock;
using velk::sdk::DeviceAuthenticatorError;
using UVSetting = velk::sdk::UserVerificationPolicySetting;
using Signs = std::vector<WarningSign>;
using State = TouchIDState::Case;

// Ages are subtracted from this moment: an age of 3600 stores 1,799,996,400 as the fetch time. The
// manual clock starts here too, so an age is exact when a sync judges it.
const platform::Date kNow(1'800'000'000.0);
constexpr auto kRequiredNotEnabled = WarningSign::requiredUVNotEnabled;
constexpr auto kPreferredNotEnabled = WarningSign::preferredUVNotEnabled;
constexpr auto kNotSupported = WarningSign::requiredUVNotSupported;

// The sync over the application's real record stores in a private home; the org's policy comes from a scripted
// device SDK that the test answers.
class SyncManagerTest : public ::testing::Test {
protected:
    // An account of the org, stored with its records; the org's setting was fetched `age` seconds ago (none: never).
    std::shared_ptr<VelkAccount> account(const std::string& orgId, const std::string& userId,
                                         std::optional<double> age = std::nullopt,
                                         std::optional<UVSetting> stored = std::nullopt, Signs current = {},
                                         Signs ignored = {}) {
        // The org and user go into the stores and also into the returned account. A sync's effect
        // on the signs is therefore checked through the user store, and its effect on the required
        // flag through the account.
        auto org = makeOrg(orgId, orgId + ".example.com");
        org.uvSetting = std::move(stored);
        if (age) org.uvSettingLastFetchTime = kNow.addingTimeInterval(-*age);
        orgs_->storeOrg(orgId, org, nullptr);
        auto user = makeUser(userId);
        user.currentWarningSigns = std::move(current);
        user.ignoredWarningSigns = std::move(ignored);
        users_->storeUser(userId, user, nullptr);
        return std::make_shared<VelkAccount>(org, user, PngHeaderDecoder());
    }

    void enroll(const std::string& userId, const std::string& orgId, bool withUserVerificationKey) {
        sdk_->enrollments.push_back(std::make_shared<EnrollmentWithSignedNonce>(userId, orgId, withUserVerificationKey));
    }

    // Answers every waiting download with the setting (none: a failed download) and runs the main queue until
    // the syncs have finished.
    void answerDownloads(const std::optional<UVSetting>& setting) {
        // Taking the downloads empties the SDK's list, so none is answered twice. A download
        // requested while these answers are handled waits for the next call.
        for (auto& download : sdk_->takePending()) {
            if (setting) {
                download.answer(std::make_shared<FixedPolicy>(*setting), std::nullopt);
            } else {
                download.answer(nullptr, DeviceAuthenticatorError::networkError(
                                             std::make_shared<platform::Error>("NSURLErrorDomain", -1009, "offline")));
            }
        }
        // A failed assertion leaves only this helper, not the test that called it. Callers that
        // depend on the sync having finished check for that themselves, as with the result of
        // sync().
        ASSERT_TRUE(drainSyncUpdates(updates_, runLoop()));
    }

    // Syncs one account with the org answering the setting; true once the completion ran.
    bool sync(const std::shared_ptr<VelkAccount>& synced, const std::optional<UVSetting>& setting) {
        bool done = false;
        // The download has to be waiting by the time this call returns, because answerDownloads()
        // takes what is pending right away. Otherwise nothing would be answered and the result
        // would be false.
        manager_->syncUVSettingAndUpdateWarningSign(synced, [&] { done = true; });
        answerDownloads(setting);
        return done;
    }

    // Returns the users whose org was asked for, in request order. The request list is cleared as
    // it is read, so one pass does not see the requests of the pass before. Answering with
    // preferred gives the synced orgs a new fetch time, which makes them fresh for the next pass.
    std::vector<std::string> pass(const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
        manager_->syncUVSettingAndUpdateWarningSignForAllAccounts(accounts, [] {});
        auto requested = sdk_->takeRequested();
        answerDownloads(UVSetting(UVSetting::Kind::preferred));
        return requested;
    }

    // The user must be stored and have a list of signs, or value() throws; account() always stores
    // both lists, empty by default.
    Signs current(const std::string& userId) { return users_->getUser(userId)->currentWarningSigns.value(); }
    Signs ignored(const std::string& userId) { return users_->getUser(userId)->ignoredWarningSigns.value(); }
    platform::RunLoopExecutor& runLoop() { return *fixture_.runLoop_; }

    // Members are built in the order they are declared. The fixture and the clock have to stay
    // above the stores and the manager made from them, and updates_ below the manager it is taken
    // from.
    StoreFixture fixture_;
    ManualClock clock_{kNow};
    std::shared_ptr<UserDefaultsManager> suite_ = fixture_.store();
    std::shared_ptr<OrgStorageManager> orgs_ =
        std::make_shared<OrgStorageManager>(suite_, fixture_.logger_, fixture_.metrics_, clock_);
    std::shared_ptr<UserDataStorageManager> users_ =
        std::make_shared<UserDataStorageManager>(suite_, fixture_.logger_, fixture_.metrics_);
    std::shared_ptr<ScriptedPolicyDownloads> sdk_ = std::make_shared<ScriptedPolicyDownloads>();
    std::shared_ptr<FixedTouchID> touchID_ = std::make_shared<FixedTouchID>();
    std::shared_ptr<SyncManager> manager_ =
        std::make_shared<SyncManager>(touchID_, sdk_, orgs_, users_, fixture_.logger_, clock_);
    // Kept beyond the manager, for the tests that let it go.
    std::shared_ptr<platform::DispatchQueue> updates_ = manager_->updateQueue();
};

// The settings are 60 seconds old, far from stale, yet the first pass asks for all three: it
// ignores age. It also moves their fetch times to kNow, so 3599 seconds later they are still one
// second short of being due.
TEST_F(SyncManagerTest, TheFirstShowingSyncsEveryAccountAndOneWithinTheHourNone) {
    const std::vector<std::shared_ptr<VelkAccount>> accounts{
        account("00oA", "userA", 60), account("00oB", "userB", 60), account("00oC", "userC", 60)};

    EXPECT_EQ(pass(accounts), (std::vector<std::string>{"userA", "userB", "userC"}));
    // Each download stored its setting with a fresh fetch time.
    for (const auto& orgId : {"00oA", "00oB", "00oC"}) {
        EXPECT_EQ(orgs_->getOrg(orgId)->uvSettingLastFetchTime, kNow);
        EXPECT_EQ(orgs_->getOrg(orgId)->uvSetting, UVSetting(UVSetting::Kind::preferred));
    }
    clock_.advance(3599);
    EXPECT_TRUE(pass(accounts).empty());
}

// The limit is one hour, inclusive: 3599 seconds is still fresh and 3600 is due. An empty pass
// comes first, because the first pass would sync every account whatever its age.
TEST_F(SyncManagerTest, AFetchAnHourOldIsDueAndOneWithoutTimeIsDueEveryTime) {
    (void)pass({});  // the first pass is over
    const auto almost = account("00oAlmost", "userAlmost", 3599);
    const auto hour = account("00oHour", "userHour", 3600);
    const auto never = account("00oNever", "userNever");

    EXPECT_EQ(pass({almost, hour, never}), (std::vector<std::string>{"userHour", "userNever"}));
    // The two synced orgs are fresh now; the one never fetched stays due, since the download is what stores a time.
    orgs_->updateUVSetting("00oNever", std::nullopt);
    // The pass above gave this org a fetch time, so it is removed again to make the org look never
    // fetched. The clock has not moved: userAlmost is still at 3599 seconds and userHour is now at
    // 0, which leaves userNever as the only one due.
    auto record = *orgs_->getOrg("00oNever");
    record.uvSettingLastFetchTime.reset();
    orgs_->storeOrg("00oNever", record, nullptr);
    EXPECT_EQ(pass({almost, hour, never}), (std::vector<std::string>{"userNever"}));
}

struct WarningSignCase {
    const char* name;
    std::optional<UVSetting> setting;  // none: the org answers no policy and nothing is stored
    bool hasUVKey;
    State state;
    // Signs are vectors and are compared in order, so a sign that a sync adds is expected behind
    // those that were already there.
    Signs currentBefore, ignoredBefore;
    Signs currentAfter, ignoredAfter;
};

class WarningSignTable : public SyncManagerTest, public ::testing::WithParamInterface<WarningSignCase> {};

// The account and the enrollment use the same user and org ids, and the reader's state is set
// before the sync starts, so key, reader and setting are all in place when the signs are judged.
TEST_P(WarningSignTable, TheSyncLeavesTheUsersSignsAsTheTableSays) {
    const auto& row = GetParam();
    const auto synced = account("00oT", "userT", std::nullopt, std::nullopt, row.currentBefore, row.ignoredBefore);
    enroll("userT", "00oT", row.hasUVKey);
    touchID_->set(row.state);

    ASSERT_TRUE(sync(synced, row.setting));
    EXPECT_EQ(current("userT"), row.currentAfter);
    EXPECT_EQ(ignored("userT"), row.ignoredAfter);
    // With no setting the condition stops at its first half and expects false, the same as for
    // preferred.
    EXPECT_EQ(synced->isUVRequired(), row.setting && row.setting->kind() == UVSetting::Kind::required);
}

const UVSetting kPreferred(UVSetting::Kind::preferred);
const UVSetting kRequired(UVSetting::Kind::required);
const UVSetting kUnknown = UVSetting::unknown("discouraged");

// Under preferred, both required signs go, and the preferred sign is added only for a user who has
// a key but no fingerprint. Under required, a reader that is missing or out of reach adds
// kNotSupported and leaves the other signs alone. With the reader accessible, the preferred sign
// leaves both lists, and a user without a key gets kRequiredNotEnabled. For example, current
// {preferred, not supported} with ignored {preferred, required} becomes {required} in both, so an
// earlier dismissal does not stop the sign from being added. The row names become test names and
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, WarningSignTable,
    ::testing::Values(
        WarningSignCase{"PreferredRemovesTheRequiredSigns", kPreferred, false, State::touchIDAccessible,
                        {kRequiredNotEnabled, kNotSupported, kPreferredNotEnabled}, {}, {kPreferredNotEnabled}, {}},
        WarningSignCase{"NoPolicyCountsAsPreferred", std::nullopt, false, State::touchIDAccessible,
                        {kRequiredNotEnabled, kNotSupported}, {}, {}, {}},
        WarningSignCase{"PreferredWithKeyAndNoFingerprintAddsPreferred", kPreferred, true, State::touchIDNotAdded,
                        {kRequiredNotEnabled}, {}, {kPreferredNotEnabled}, {}},
        WarningSignCase{"PreferredWithoutKeyAndNoFingerprintAddsNothing", kPreferred, false, State::touchIDNotAdded,
                        {}, {}, {}, {}},
        WarningSignCase{"RequiredWithoutReaderAddsNotSupportedOnly", kRequired, false, State::touchIDNotSupported,
                        {kPreferredNotEnabled}, {kPreferredNotEnabled}, {kPreferredNotEnabled, kNotSupported},
                        {kPreferredNotEnabled}},
        WarningSignCase{"RequiredWithKeyboardAwayAddsNotSupportedOnly", kRequired, true,
                        State::touchIDNotAccessibleKeyboard, {kRequiredNotEnabled}, {},
                        {kRequiredNotEnabled, kNotSupported}, {}},
        WarningSignCase{"RequiredWithKeyDropsThePreferredSigns", kRequired, true, State::touchIDAccessible,
                        {kPreferredNotEnabled, kRequiredNotEnabled}, {kPreferredNotEnabled}, {kRequiredNotEnabled},
                        {}},
        WarningSignCase{"RequiredWithoutKeyClearsAndAddsRequiredEvenIfDismissed", kRequired, false,
                        State::touchIDAccessible, {kPreferredNotEnabled, kNotSupported},
                        {kPreferredNotEnabled, kRequiredNotEnabled}, {kRequiredNotEnabled}, {kRequiredNotEnabled}},
        WarningSignCase{"UnknownCountsAsRequired", kUnknown, false, State::touchIDStateUnknown, {}, {},
                        {kRequiredNotEnabled}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The setting is two hours old, so it is due even though the first pass is over. A failed download
// must leave the setting and its time as they were: a new time would make the org look fresh and
// put off the retry that the second half expects.
TEST_F(SyncManagerTest, AFailedDownloadKeepsTheStoredRequiredSettingItsTimeAndItsSigns) {
    (void)pass({});  // the first pass is over
    const double twoHours = 7200;
    const auto synced = account("00oR", "userR", twoHours, kRequired, {kRequiredNotEnabled});
    enroll("userR", "00oR", false);
    const auto fetchedAt = orgs_->getOrg("00oR")->uvSettingLastFetchTime;

    manager_->syncUVSettingAndUpdateWarningSignForAllAccounts({synced}, [] {});
    ASSERT_EQ(sdk_->takeRequested(), (std::vector<std::string>{"userR"}));
    answerDownloads(std::nullopt);

    const auto org = *orgs_->getOrg("00oR");
    EXPECT_EQ(org.uvSetting, kRequired);
    EXPECT_EQ(org.uvSettingLastFetchTime, fetchedAt);
    EXPECT_TRUE(synced->isUVRequired());
    EXPECT_EQ(current("userR"), (Signs{kRequiredNotEnabled}));
    EXPECT_TRUE(fixture_.logger_->contains(velk::logger::VelkLoggerLogLevel::error, "Sync Manager", "Fail to download org metadata, error: "));
    // This message appears although a required setting is stored and stays in force, so it does
    // not show how the account was judged.
    EXPECT_TRUE(fixture_.logger_->contains(velk::logger::VelkLoggerLogLevel::info, "Sync Manager", "No UV setting fetched, use Preferred as default"));

    // Still stale, so the next showing asks again; this time the org answers and its answer is stored.
    manager_->syncUVSettingAndUpdateWarningSignForAllAccounts({synced}, [] {});
    EXPECT_EQ(sdk_->takeRequested(), (std::vector<std::string>{"userR"}));
    answerDownloads(kPreferred);
    EXPECT_EQ(orgs_->getOrg("00oR")->uvSetting, kPreferred);
    EXPECT_EQ(orgs_->getOrg("00oR")->uvSettingLastFetchTime, kNow);
    EXPECT_FALSE(synced->isUVRequired());
    EXPECT_TRUE(current("userR").empty());
}

TEST_F(SyncManagerTest, AFailedDownloadWithNothingStoredJudgesAsPreferredAndStoresNothing) {
    const auto synced = account("00oN", "userN", std::nullopt, std::nullopt, {kRequiredNotEnabled});
    // Set beforehand so that the false expected below has to come from the sync and cannot be a
    // value the account started with.
    synced->setIsUVRequired(true);

    ASSERT_TRUE(sync(synced, std::nullopt));
    EXPECT_FALSE(orgs_->getOrg("00oN")->uvSetting.has_value());
    // Without a stored time the org stays due, so a later pass will ask for it again.
    EXPECT_FALSE(orgs_->getOrg("00oN")->uvSettingLastFetchTime.has_value());
    EXPECT_FALSE(synced->isUVRequired());
    EXPECT_TRUE(current("userN").empty());
}

TEST_F(SyncManagerTest, TheAccountIsMarkedAndTheCompletionRunsOnTheMainQueue) {
    const auto synced = account("00oM", "userM");
    // Becomes true only if the completion runs on the main thread. A completion on another thread
    // leaves it false, and the wait below then times out.
    std::atomic<bool> completedOnMain{false};
    manager_->syncUVSettingAndUpdateWarningSign(synced,
                                                [&] { completedOnMain = platform::MainQueue::isMainThread(); });
    // The SDK answers on its own thread.
    auto downloads = sdk_->takePending();
    ASSERT_EQ(downloads.size(), 1u);
    platform::DispatchQueue::global()->async([answer = downloads[0].answer] {
        answer(std::make_shared<FixedPolicy>(kRequired), std::nullopt);
    });
    // drainSyncUpdates() would not do here: it covers what the update queue holds at that moment,
    // and the answer from the other thread may not have reached the queue yet. The wait is for the
    // completion itself.
    ASSERT_TRUE(runLoop().runUntil([&] { return completedOnMain.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(synced->isUVRequired());
}

// The download does not keep the manager: once its owner lets it go, the org's answer stores nothing and the
// completion still runs, once, on the main queue.
TEST_F(SyncManagerTest, ASyncWhoseManagerHasGoneStoresNothingAndStillCompletes) {
    const auto synced = account("00oG", "userG", std::nullopt, std::nullopt, {kPreferredNotEnabled});
    int completions = 0;
    bool onMain = false;
    manager_->syncUVSettingAndUpdateWarningSign(synced, [&] {
        ++completions;
        onMain = platform::MainQueue::isMainThread();
    });
    const std::weak_ptr<SyncManager> watch = manager_;
    manager_.reset();
    // The test held the last strong reference, so the waiting download does not own the manager.
    // The answer below can still be drained, because updates_ keeps the queue alive on its own.
    EXPECT_TRUE(watch.expired());

    answerDownloads(kRequired);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onMain);
    // The account object is still alive here, held by the test, yet it is left unmarked just as
    // the stores are left unchanged.
    EXPECT_FALSE(synced->isUVRequired());
    EXPECT_FALSE(orgs_->getOrg("00oG")->uvSetting);
    EXPECT_EQ(current("userG"), Signs{kPreferredNotEnabled});
}

// Two syncs of one org answered on two threads at once, while a flow names the org's default account: every
// field each of them writes is there afterwards.
TEST_F(SyncManagerTest, SyncsOfOneOrgSideBySideLoseNoField) {
    // The order in which the three jobs run is left to chance, so the race is repeated. Each round
    // stores the org and both users anew under the same ids.
    for (int round = 0; round < 10; ++round) {
        const auto first = account("00oS", "userS1");
        const auto second = account("00oS", "userS2", std::nullopt, std::nullopt, {}, {kPreferredNotEnabled});
        enroll("userS1", "00oS", false);
        enroll("userS2", "00oS", false);

        std::atomic<int> finished{0};
        manager_->syncUVSettingAndUpdateWarningSign(first, [&] { ++finished; });
        manager_->syncUVSettingAndUpdateWarningSign(second, [&] { ++finished; });
        auto downloads = sdk_->takePending();
        ASSERT_EQ(downloads.size(), 2u);
        for (auto& download : downloads) {
            platform::DispatchQueue::global()->async([answer = download.answer] {
                answer(std::make_shared<FixedPolicy>(kRequired), std::nullopt);
            });
        }
        // The job holds its own reference to the store, so it does not depend on the fixture's
        // member while it runs.
        platform::DispatchQueue::global()->async(
            [orgs = orgs_] { orgs->updateDefaultAccountUserId("00oS", "userS2", nullptr); });
        ASSERT_TRUE(runLoop().runUntil([&] { return finished.load() == 2; }, std::chrono::seconds(30)));
        // The default-account change may still be running.
        ASSERT_TRUE(runLoop().runUntil([&] { return orgs_->getOrg("00oS")->defaultAccountUserId.has_value(); },
                                       std::chrono::seconds(30)));

        // The setting and its time come from the syncs, the default account from the third job. If
        // one of them wrote back a whole record it had read earlier, another's field would be
        // missing here.
        const auto org = *orgs_->getOrg("00oS");
        EXPECT_EQ(org.uvSetting, kRequired);
        EXPECT_EQ(org.uvSettingLastFetchTime, kNow);
        EXPECT_EQ(org.defaultAccountUserId, "userS2");
        EXPECT_EQ(current("userS1"), (Signs{kRequiredNotEnabled}));
        EXPECT_EQ(current("userS2"), (Signs{kRequiredNotEnabled}));
        // Both users are enrolled again in the next round; without this their enrollments would
        // pile up under the same ids.
        sdk_->enrollments.clear();
    }
}

}  // namespace
}  // namespace quarnel
