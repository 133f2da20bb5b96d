/*
 * Exercises the two managers that keep user and org records as encrypted JSON in one shared
 * key-value suite. Tests write through a manager, or plant raw JSON beneath it, and then compare
 * the record read back, the stored JSON, the managers' log entries and the usage events. The
 * synchronous calls are checked in place. The callback versions must do their work off the main
 * queue and answer on it, so those tests decide when the main queue turns. Both managers key their
 * records by bare identifier in the same suite, which is why identifiers belonging to other
 * entries have to be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/ContextUtil.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {
namespace {

using testing::StoreFixture;
using velk::logger::VelkLoggerLogLevel;
using velk::sdk::UserVerificationPolicySetting;
using Signs = std::vector<WarningSign>;

constexpr auto kRequiredSign = WarningSign::requiredUVNotEnabled;
constexpr auto kPreferredSign = WarningSign::preferredUVNotEnabled;
constexpr auto kNotSupportedSign = WarningSign::requiredUVNotSupported;

// A suite that refuses every write, as a full disk would.
class RefusingStore : public UserDefaultsManagerProtocol {
public:
    std::vector<std::string> keys(const std::string&) override { return {}; }
    // Denies callers the suite itself, so an operation that goes around save() and data() to reach
    // it fails too. The tests below expect deletes through this store to fail.
    std::shared_ptr<platform::UserDefaults> initializeUserDefaults() override {
        throw velk::sdk::StorageError::generalStorageError("no suite");
    }
    bool cleanupUserDefaults() override { return false; }
    void save(const platform::Bytes&, const std::string&, bool) override {
        throw velk::sdk::StorageError::generalStorageError("Failed to store data");
    }
    // Reads fail as not found, so a record looks missing here rather than damaged.
    platform::Bytes data(const std::string&, bool, bool) override { throw velk::sdk::StorageError::itemNotFound(); }
};

// The managers under test sit on the fixture's real store. Members are initialized in the order
// declared, so the store, clock and logger have to stay above the two managers built from them.
class AccountRecordStoresTest : public ::testing::Test {
protected:
    // An empty list and no list are different inputs: std::nullopt leaves the key out of the
    // stored JSON, while Signs{} writes an empty array.
    User user(const std::string& userId, std::optional<Signs> current = Signs{},
              std::optional<Signs> ignored = Signs{}) const {
        User record;
        record.userId = userId;
        record.userName = "Ada";
        record.userEmail = "ada@example.com";
        record.currentWarningSigns = std::move(current);
        record.ignoredWarningSigns = std::move(ignored);
        return record;
    }

    Org org(const std::string& orgId) const {
        Org record;
        record.orgId = orgId;
        record.orgHost = "acme.example.com";
        return record;
    }

    // The decrypted JSON stored under a key, or null when nothing is.
    nlohmann::json storedJson(const std::string& key) {
        try {
            return nlohmann::json::parse(platform::stringFromBytes(store_->data(key, false, true)));
        } catch (const platform::Error&) {
            // Only a failed read counts as nothing stored. Text that is not JSON throws a
            // different exception, which escapes and fails the test.
            return nullptr;
        }
    }

    // Goes past the managers' encoding, so a test can plant a record that they would not write
    // themselves. The last argument stores it encrypted, which the managers need in order to read
    // it.
    void storeRawJson(const std::string& key, const std::string& json) {
        store_->save(platform::bytesFromString(json), key, true);
    }

    // Texts of the entries logged since the last call (of either).
    std::vector<std::string> newLogTexts() { return newLog(false); }
    // The same, each as "level: text".
    std::vector<std::string> newLogEntries() { return newLog(true); }

    // seenEntries_ marks how far the log has been read, so each call returns only what is new.
    // Calling it and dropping the result discards the entries made by a test's own preparation.
    std::vector<std::string> newLog(bool withLevel) {
        std::vector<std::string> texts;
        const auto entries = log_->entries();
        for (std::size_t index = seenEntries_; index < entries.size(); ++index) {
            const auto& entry = entries[index];
            // Entries of other events are left out of the result, yet the mark below still moves
            // past them.
            if (entry.eventName != "Storage Management") continue;
            const auto text = entry.message.value_or("");
            texts.push_back(withLevel ? levelName(entry.level) + ": " + text : text);
        }
        seenEntries_ = entries.size();
        return texts;
    }

    static std::string levelName(const VelkLoggerLogLevel& level) {
        // Levels are compared by raw value. One that is neither error nor info is given as its
        // number, so it shows up readably in a failed comparison.
        if (level.rawValue() == VelkLoggerLogLevel::error.rawValue()) return "error";
        if (level.rawValue() == VelkLoggerLogLevel::info.rawValue()) return "info";
        return "level " + std::to_string(level.rawValue());
    }

    StoreFixture fixture_;
    std::shared_ptr<UserDefaultsManager> store_ = fixture_.store();
    // Stands at 60 seconds after the reference date, the value expected later as the stored fetch
    // time.
    quarnel::testsupport::ManualClock clock_{platform::Date::fromTimeIntervalSinceReferenceDate(60)};
    // The managers' own entries, apart from the store's.
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    UserDataStorageManager users_{store_, log_, fixture_.metrics_};
    OrgStorageManager orgs_{store_, log_, fixture_.metrics_, clock_};
    std::size_t seenEntries_ = 0;
};

// Each case states both lists before and after one operation, together with the exact log texts. A
// refused operation has to leave both lists as they were and say why; a successful one logs
// nothing.
TEST_F(AccountRecordStoresTest, WarningSignOperationsFollowTheirRules) {
    enum class Op { addCurrent, deleteCurrent, deleteIgnored, ignoreCurrent, removeAll, addIfNotIgnored };
    struct Case {
        const char* name;
        Signs current, ignored;
        Op op;
        WarningSign sign;
        Signs expectedCurrent, expectedIgnored;
        std::vector<std::string> logged;
    };
    // Some rules are easy to miss. addCurrent adds a sign even if it was dismissed and leaves the
    // dismissal in place, while addIfNotIgnored respects it. Ignoring a sign that is in both lists
    // changes neither, so it stays current. removeAll empties the current list but takes only
    // kPreferredSign out of the ignored one: {required, not supported} comes through whole, while
    // {preferred} ends up empty.
    const std::vector<Case> cases = {
        {"add a sign the user dismissed",
         {},
         {kPreferredSign},
         Op::addCurrent,
         kPreferredSign,
         {kPreferredSign},
         {kPreferredSign},
         {}},
        {"add a present sign",
         {kRequiredSign},
         {},
         Op::addCurrent,
         kRequiredSign,
         {kRequiredSign},
         {},
         {"Current warning sign already exists"}},
        {"add unless dismissed: dismissed",
         {},
         {kPreferredSign},
         Op::addIfNotIgnored,
         kPreferredSign,
         {},
         {kPreferredSign},
         {"Warning sign has been dismissed"}},
        {"add unless dismissed: present",
         {kRequiredSign},
         {},
         Op::addIfNotIgnored,
         kRequiredSign,
         {kRequiredSign},
         {},
         {"Current warning sign already exists"}},
        {"add unless dismissed: new",
         {kRequiredSign},
         {},
         Op::addIfNotIgnored,
         kPreferredSign,
         {kRequiredSign, kPreferredSign},
         {},
         {}},
        {"delete a current sign",
         {kRequiredSign, kPreferredSign},
         {},
         Op::deleteCurrent,
         kRequiredSign,
         {kPreferredSign},
         {},
         {}},
        {"delete an absent current sign",
         {},
         {},
         Op::deleteCurrent,
         kRequiredSign,
         {},
         {},
         {"No such current warning sign"}},
        {"delete an ignored sign",
         {},
         {kPreferredSign, kRequiredSign},
         Op::deleteIgnored,
         kRequiredSign,
         {},
         {kPreferredSign},
         {}},
        {"delete an absent ignored sign",
         {},
         {},
         Op::deleteIgnored,
         kRequiredSign,
         {},
         {},
         {"No such valid warning sign"}},
        {"ignore a current sign", {kPreferredSign}, {}, Op::ignoreCurrent, kPreferredSign, {}, {kPreferredSign}, {}},
        {"ignore an absent sign", {}, {}, Op::ignoreCurrent, kPreferredSign, {}, {}, {"No such current warning sign"}},
        {"ignore a sign both current and ignored",
         {kPreferredSign},
         {kPreferredSign},
         Op::ignoreCurrent,
         kPreferredSign,
         {kPreferredSign},
         {kPreferredSign},
         {"Ignored warning sign already exists"}},
        {"remove all", {kRequiredSign, kPreferredSign}, {kPreferredSign}, Op::removeAll, kPreferredSign, {}, {}, {}},
        {"remove all keeps other dismissed signs",
         {kNotSupportedSign},
         {kRequiredSign, kNotSupportedSign},
         Op::removeAll,
         kPreferredSign,
         {},
         {kRequiredSign, kNotSupportedSign},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the record left by the case before, so the cases do not depend on their
        // order. What this write logs is dropped on the next line.
        users_.storeUser("00u1", user("00u1", c.current, c.ignored), nullptr);
        (void)newLogTexts();
        switch (c.op) {
            case Op::addCurrent:
                users_.addCurrentWarningSign("00u1", c.sign, nullptr);
                break;
            case Op::deleteCurrent:
                users_.deleteCurrentWarningSign("00u1", c.sign, nullptr);
                break;
            case Op::deleteIgnored:
                users_.deleteIgnoredWarningSign("00u1", c.sign, nullptr);
                break;
            case Op::ignoreCurrent:
                users_.ignoreCurrentWarningSign("00u1", c.sign, nullptr);
                break;
            case Op::removeAll:
                // The sign given in the table plays no part here, since this operation takes none.
                users_.removeAllWarningSigns("00u1", nullptr);
                break;
            case Op::addIfNotIgnored:
                users_.addWarningSignIfNotIgnored("00u1", c.sign, nullptr);
                break;
        }
        EXPECT_EQ(newLogTexts(), c.logged);
        const auto stored = users_.getUser("00u1");
        ASSERT_TRUE(stored);
        // The lists can be dereferenced without a check because getUser fills in missing ones.
        EXPECT_EQ(*stored->currentWarningSigns, c.expectedCurrent);
        EXPECT_EQ(*stored->ignoredWarningSigns, c.expectedIgnored);
    }
}

// Missing lists are filled in by the read, not by the write: the first store leaves the keys out,
// the read gives empty lists, and storing that result writes empty arrays.
TEST_F(AccountRecordStoresTest, UserRecordsReadAsStoredWithTheirListsFilledIn) {
    users_.storeUser("00u1", user("00u1", std::nullopt, std::nullopt), nullptr);
    EXPECT_FALSE(storedJson("00u1").contains("currentWarningSigns"));
    const auto read = users_.getUser("00u1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->currentWarningSigns, Signs{});
    EXPECT_EQ(read->ignoredWarningSigns, Signs{});
    users_.storeUser("00u1", *read, nullptr);
    EXPECT_EQ(storedJson("00u1")["currentWarningSigns"], nlohmann::json::array());
    EXPECT_EQ(storedJson("00u1")["ignoredWarningSigns"], nlohmann::json::array());

    // A sign this version does not know makes the record unreadable, silently.
    auto json = storedJson("00u1");
    // The braces make a JSON array with one string in it, not a plain string, so only the unknown
    // sign is wrong with the record.
    json["currentWarningSigns"] = {"somethingNew"};
    storeRawJson("00u1", json.dump());
    (void)newLogTexts();
    EXPECT_FALSE(users_.getUser("00u1"));
    EXPECT_EQ(newLogTexts(), std::vector<std::string>{});
}

// The main queue's reads run on the stores' own queues while the main queue runs nothing, and each answers once, on
// the main queue; a usage context named through them holds the records that exist and none for a missing one.
TEST_F(AccountRecordStoresTest, TheMainQueuesReadsWorkElsewhereAndAnswerOnceOnTheMainQueue) {
    // nameAccount takes shared managers, so these are built here over the same store and logger as
    // the fixture's own.
    const auto users = std::make_shared<UserDataStorageManager>(store_, log_, fixture_.metrics_);
    const auto orgs = std::make_shared<OrgStorageManager>(store_, log_, fixture_.metrics_, clock_);
    users->storeUser("00u1", user("00u1"), nullptr);
    orgs->storeOrg("00o1", org("00o1"), nullptr);
    std::vector<std::string> answers;
    // Notes the thread on which each answer came. The vector has no lock, as the answers are
    // expected on this same thread.
    const auto answer = [&answers](std::string text) {
        answers.push_back((platform::MainQueue::isMainThread() ? "on main: " : "elsewhere: ") + std::move(text));
    };

    orgs->readOrg("00o1", [&](std::optional<Org> found) { answer(found ? "org " + found->orgId : "no org"); });
    users->readUser("00u-gone", [&](std::optional<User> found) { answer(found ? "user " + found->userId : "no user"); });
    const auto context = std::make_shared<Context>(ScenarioName::updateUV, nullptr);
    ContextUtil::nameAccount(context, "00o1", "00u-missing", orgs, users, [&] { answer("named"); });

    // The missing users' reads log on the stores' queue; the answers wait for the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits without turning the run loop, so the read can reach its log entry only by running on
    // another thread. After ten seconds the loop gives up and the checks below decide.
    while (!log_->contains(VelkLoggerLogLevel::error, "Storage Management",
                           "Failed to get User details from local storage") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Some reads have finished by now, but no answer can arrive until the main queue is turned.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(fixture_.runLoop_->runUntil([&] { return answers.size() == 3; }, std::chrono::seconds(10)));
    // Drains whatever is left, so that a callback answering twice would push the count past three.
    while (fixture_.runLoop_->runPending() > 0) {
    }
    // The two stores answer in either order; the context is named after its own reads.
    ASSERT_EQ(answers.size(), 3u);
    // Checked before sorting, since the sort loses the order of arrival.
    EXPECT_EQ(answers.back(), "on main: named");
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"on main: named", "on main: no user", "on main: org 00o1"}));
    ASSERT_TRUE(context->org());
    EXPECT_EQ(context->org()->orgId, "00o1");
    // A missing user leaves that part of the context empty and adds no userId property, and the
    // org that was found is named all the same.
    EXPECT_FALSE(context->user());
    EXPECT_EQ(context->eventProperties().count("orgId"), 1u);
    EXPECT_EQ(context->eventProperties().count("userId"), 0u);
}

// The main queue's org updates run on the store's queue too, and each answers once, on the main queue, after its
// record holds the change (a missing record stays missing and still answers).
TEST_F(AccountRecordStoresTest, TheMainQueuesOrgUpdatesWorkElsewhereAndAnswerOnceTheRecordHoldsThem) {
    const auto orgs = std::make_shared<OrgStorageManager>(store_, log_, fixture_.metrics_, clock_);
    orgs->storeOrg("00o1", org("00o1"), nullptr);
    std::vector<std::string> answers;
    const auto answer = [&answers](std::string text) {
        answers.push_back((platform::MainQueue::isMainThread() ? "on main: " : "elsewhere: ") + std::move(text));
    };
    // Tells three states apart: no org record, a record without a default account, and a record
    // with one.
    const auto defaultOf = [&orgs](const std::string& orgId) -> std::string {
        const auto read = orgs->getOrg(orgId);
        if (!read) return "no record";
        return read->defaultAccountUserId.value_or("none");
    };

    // Each update starts once the one before has answered, so each answer sees its own change.
    const std::function<void()> clearDefault = [&] {
        // The chain is written last step first, since each step refers to the next by name. The
        // lambdas capture locals by reference, so the test must not return while a step is still
        // to run.
        orgs->writeDefaultAccountUserId("00o1", std::nullopt, nullptr, [&] { answer("default " + defaultOf("00o1")); });
    };
    const std::function<void()> nameDefaultOfMissingOrg = [&] {
        // An update for an unknown org must answer without creating a record; otherwise the chain
        // would stop here or report a default.
        orgs->writeDefaultAccountUserId("00o-gone", "00u1", nullptr, [&] {
            answer("default " + defaultOf("00o-gone"));
            clearDefault();
        });
    };
    const std::function<void()> nameDefault = [&] {
        orgs->writeDefaultAccountUserId("00o1", "00u1", std::make_shared<Context>(ScenarioName::updateUV, nullptr), [&] {
            answer("default " + defaultOf("00o1"));
            nameDefaultOfMissingOrg();
        });
    };
    // Starts the chain: the setting, then the default account, then the missing org, then clearing
    // the default. The record is read back inside the callback, so the answer shows whether the
    // change was already stored when it came.
    orgs->writeUVSetting("00o1", UserVerificationPolicySetting::Kind::required, [&] {
        const auto read = orgs->getOrg("00o1");
        answer(read && read->uvSetting && read->uvSetting->kind() == UserVerificationPolicySetting::Kind::required
                   ? "required"
                   : "not written");
        nameDefault();
    });

    // The main queue has not been turned yet, so an answer here would have been given directly by
    // the call.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(fixture_.runLoop_->runUntil([&] { return answers.size() == 4; }, std::chrono::seconds(10)));
    // A second answer from the last step would still be waiting after the count reached four;
    // draining brings it into the comparison.
    while (fixture_.runLoop_->runPending() > 0) {
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"on main: required", "on main: default 00u1",
                                                 "on main: default no record", "on main: default none"}));
}

// The same for the main queue's user updates: each answers once, on the main queue, after the record holds the change;
// dismissing a sign answers with the record read after it, and a missing record stays missing and still answers.
TEST_F(AccountRecordStoresTest, TheMainQueuesUserUpdatesWorkElsewhereAndAnswerOnceTheRecordHoldsThem) {
    const auto users = std::make_shared<UserDataStorageManager>(store_, log_, fixture_.metrics_);
    // Begins with two current signs and none ignored, so that the counts in the answers show each
    // move.
    users->storeUser("00u1", user("00u1", Signs{kPreferredSign, kRequiredSign}, Signs{}), nullptr);
    std::vector<std::string> answers;
    const auto answer = [&answers](std::string text) {
        answers.push_back((platform::MainQueue::isMainThread() ? "on main: " : "elsewhere: ") + std::move(text));
    };
    // Condenses a record to its key flag and the sizes of its two lists, for example "no key, 1
    // current, 1 ignored".
    const auto describe = [](const std::optional<User>& read) -> std::string {
        if (!read) return "no record";
        return std::string(read->hasUserVerificationKey ? "key" : "no key") + ", " +
               std::to_string(read->currentWarningSigns->size()) + " current, " +
               std::to_string(read->ignoredWarningSigns->size()) + " ignored";
    };

    // Each update starts once the one before has answered, so each answer sees its own change.
    const std::function<void()> keyOfMissingUser = [&] {
        // Last in the chain: setting the key for an unknown user must still answer and must not
        // create a record.
        users->writeUserVerificationKey("00u-gone", true, nullptr,
                                        [&] { answer("stored: " + describe(users->getUser("00u-gone"))); });
    };
    const std::function<void()> storeKey = [&] {
        const auto context = std::make_shared<Context>(ScenarioName::enableUserVerification, nullptr);
        // Storing the key also clears the signs about user verification. The record goes in with
        // one current and one ignored sign, and is read back with the key and none of either.
        users->writeUserVerificationKey("00u1", true, context, [&] {
            answer("stored: " + describe(users->getUser("00u1")));
            keyOfMissingUser();
        });
    };
    const std::function<void()> ignoreForMissingUser = [&] {
        // This callback is handed the record as read after the change, and gets an empty optional
        // when there is none.
        users->writeIgnoredWarningSign("00u-gone", kPreferredSign, [&](std::optional<User> read) {
            answer("ignored: " + describe(read));
            storeKey();
        });
    };
    users->writeIgnoredWarningSign("00u1", kPreferredSign, [&](std::optional<User> read) {
        answer("ignored: " + describe(read));
        // A failed assertion leaves only this callback. The chain then stops, and the wait below
        // runs into its ten-second limit.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->currentWarningSigns, Signs{kRequiredSign});
        EXPECT_EQ(read->ignoredWarningSigns, Signs{kPreferredSign});
        ignoreForMissingUser();
    });

    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(fixture_.runLoop_->runUntil([&] { return answers.size() == 4; }, std::chrono::seconds(10)));
    while (fixture_.runLoop_->runPending() > 0) {
    }
    // Dismissing the preferred sign moves it from one list to the other: two current and none
    // ignored become one and one.
    EXPECT_EQ(answers, (std::vector<std::string>{"on main: ignored: no key, 1 current, 1 ignored",
                                                 "on main: ignored: no record",
                                                 "on main: stored: key, 0 current, 0 ignored",
                                                 "on main: stored: no record"}));
}

TEST_F(AccountRecordStoresTest, UpdatingAUserChangesTheNameOnly) {
    users_.storeUser("00u1", user("00u1"), nullptr);
    // The email given here differs from the stored one on purpose; it must not reach the record.
    users_.updateUser("00u1", UserInfo{"Ada Lovelace", "other@example.com", "00o1", "00u1"}, nullptr);
    const auto read = users_.getUser("00u1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->userName, "Ada Lovelace");
    EXPECT_EQ(read->userEmail, "ada@example.com");

    (void)newLogTexts();
    users_.updateUser("00u9", UserInfo{"Bob", "", "", ""}, nullptr);
    // The failed read logs its own entry first, and the update then adds one that names the user.
    EXPECT_EQ(newLogTexts(), (std::vector<std::string>{"Failed to get User details from local storage",
                                                       "Cannot find userId 00u9 to update info"}));
}

TEST_F(AccountRecordStoresTest, OperationsOnAMissingUserWriteNothing) {
    users_.addCurrentWarningSign("00u9", kRequiredSign, nullptr);
    users_.ignoreCurrentWarningSign("00u9", kRequiredSign, nullptr);
    users_.removeAllWarningSigns("00u9", nullptr);
    // One failed read for each of the three operations, and no entry about the sign: they end
    // before looking at the lists.
    EXPECT_EQ(newLogTexts(), std::vector<std::string>(3, "Failed to get User details from local storage"));
    // An empty suite shows that no record was created along the way.
    EXPECT_TRUE(store_->keys("").empty());
}

// Both kinds of record live under their bare ids in one suite, so a delete must take away its own
// key and leave the others alone.
TEST_F(AccountRecordStoresTest, RecordsOfOneSuiteStayApart) {
    users_.storeUser("00u1", user("00u1"), nullptr);
    users_.storeUser("00u2", user("00u2"), nullptr);
    orgs_.storeOrg("00o1", org("00o1"), nullptr);
    orgs_.deleteOrg("00o1");
    EXPECT_FALSE(orgs_.getOrg("00o1"));
    users_.deleteUser("00u1");
    EXPECT_FALSE(users_.getUser("00u1"));
    ASSERT_TRUE(users_.getUser("00u2"));
    EXPECT_EQ(users_.getUser("00u2")->userId, "00u2");
}

// With a suite that refuses everything, the managers must log the failure and return; an exception
// reaching this test would fail it.
TEST_F(AccountRecordStoresTest, FailedWritesAreLoggedAndReported) {
    auto refusing = std::make_shared<RefusingStore>();
    UserDataStorageManager users(refusing, log_, fixture_.metrics_);
    OrgStorageManager orgs(refusing, log_, fixture_.metrics_);
    users.storeUser("00u1", user("00u1"), nullptr);
    orgs.storeOrg("00o1", org("00o1"), nullptr);
    users.deleteUser("00u1");
    orgs.deleteOrg("00o1");
    EXPECT_EQ(newLogTexts(), (std::vector<std::string>{
                                 "Failed to store User details", "Failed to store Org details for orgId: 00o1",
                                 "Failed to delete User details", "Failed to delete Org details for orgId: 00o1"}));
    const auto events = fixture_.metrics_->events();
    // Four operations failed but only two events were sent: saves are reported, deletes are only
    // logged.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "userStorageFailed");
    EXPECT_EQ(events[0].type, "error");
    EXPECT_EQ(events[1].name, "orgStorageFailed");
    // The types differ by design of the table below as well: a failed user save is sent as
    // "error", a failed org save as "info".
    EXPECT_EQ(events[1].type, "info");
}

// The failures the two stores share: each kind logs the same failure at the same level, in its own words, and
// only a failed or refused save is sent as its usage event.
TEST_F(AccountRecordStoresTest, BothStoresMeetTheSameFailuresAlike) {
    enum class Step { read, save, remove };
    // What differs between the two managers, so that one table of failures can be run against
    // both.
    struct Kind {
        const char* name;
        const char* failedSaveEvent;
        const char* failedSaveEventType;
        // Runs the step on a store of the kind over the suite; answers whether a read found a record.
        std::function<bool(std::shared_ptr<UserDefaultsManagerProtocol>, Step, const std::string&)> run;
    };
    // Takes the manager's methods as member pointers, so the same switch serves both classes. Only
    // a read can answer true; save and remove always answer false.
    const auto runOn = [](auto& records, Step step, const std::string& key, const auto& record, auto read, auto save,
                          auto remove) {
        switch (step) {
            case Step::read:
                return static_cast<bool>((records.*read)(key));
            case Step::save:
                (records.*save)(key, record, nullptr);
                return false;
            case Step::remove:
                (records.*remove)(key);
                return false;
        }
        return false;
    };
    const std::vector<Kind> kinds = {
        {"user", "userStorageFailed", "error",
         [&](auto suite, Step step, const std::string& key) {
             // A new manager for each run, built over whichever suite the case chooses, so the
             // refusing store can take the place of the real one.
             UserDataStorageManager users(suite, log_, fixture_.metrics_);
             return runOn(users, step, key, user(key), &UserDataStorageManager::getUser,
                          &UserDataStorageManager::storeUser, &UserDataStorageManager::deleteUser);
         }},
        {"org", "orgStorageFailed", "info",
         [&](auto suite, Step step, const std::string& key) {
             OrgStorageManager orgs(suite, log_, fixture_.metrics_, clock_);
             return runOn(orgs, step, key, org(key), &OrgStorageManager::getOrg, &OrgStorageManager::storeOrg,
                          &OrgStorageManager::deleteOrg);
         }},
    };
    // One row describes the failure for both managers; the log texts are listed in the same order
    // as the kinds.
    struct Failure {
        const char* name;
        // Puts the entry under "00x1" in place; none leaves it missing.
        std::function<void(UserDefaultsManager&)> arrange;
        bool suiteRefusesWrites;
        Step step;
        std::string key;
        // What each kind logs, in order: user, org ("" where nothing is logged).
        std::vector<std::string> logged;
        // True for both save rows, the failed one and the refused one, and false for reads and
        // deletes.
        bool sendsEvent;
    };
    // Three unreadable records look different to a manager. One that is missing and one saved
    // unencrypted both fail in the store and are logged as failed reads. An encrypted ["00x1"]
    // decrypts well but is not a record, and gives an empty result with no entry. The last row
    // uses a working suite: the identifier alone gets the save refused, and the event is still
    // sent.
    const std::vector<Failure> failures = {
        {"missing record",
         nullptr,
         false,
         Step::read,
         "00x1",
         {"error: Failed to get User details from local storage", "error: Failed to read org details: 00x1"},
         false},
        {"undecryptable record",
         [](UserDefaultsManager& suite) { suite.save(platform::bytesFromString("{}"), "00x1", false); },
         false,
         Step::read,
         "00x1",
         {"error: Failed to get User details from local storage", "error: Failed to read org details: 00x1"},
         false},
        {"undecodable record",
         [](UserDefaultsManager& suite) { suite.save(platform::bytesFromString("[\"00x1\"]"), "00x1", true); },
         false,
         Step::read,
         "00x1",
         {"", ""},
         false},
        {"write failure",
         nullptr,
         true,
         Step::save,
         "00x1",
         {"error: Failed to store User details", "error: Failed to store Org details for orgId: 00x1"},
         true},
        {"delete failure",
         nullptr,
         true,
         Step::remove,
         "00x1",
         {"error: Failed to delete User details", "error: Failed to delete Org details for orgId: 00x1"},
         false},
        {"reserved identifier",
         nullptr,
         false,
         Step::save,
         "traceId",
         {"error: Refused a user record under a reserved identifier",
          "error: Refused an org record under a reserved identifier"},
         true},
    };
    for (const auto& failure : failures) {
        for (std::size_t index = 0; index < kinds.size(); ++index) {
            const auto& kind = kinds[index];
            // Both kinds use the same key, so the entry from the run before has to go first.
            // Without this, "missing record" could find something.
            SCOPED_TRACE(std::string(kind.name) + ": " + failure.name);
            (void)store_->initializeUserDefaults()->removeObjectForKey(failure.key);
            // An empty function means that nothing is planted. The entry always goes into the real
            // store, even in cases that then run against the refusing one.
            if (failure.arrange) failure.arrange(*store_);
            std::shared_ptr<UserDefaultsManagerProtocol> suite = store_;
            if (failure.suiteRefusesWrites) suite = std::make_shared<RefusingStore>();
            (void)newLogTexts();
            // The metrics recorder is shared by all the runs, so events are counted from here
            // rather than from zero.
            const auto eventsBefore = fixture_.metrics_->events().size();

            // False is the right answer for every row: a failing read must find no record, and the
            // other steps never answer true.
            EXPECT_FALSE(kind.run(suite, failure.step, failure.key));

            const auto& expected = failure.logged[index];
            EXPECT_EQ(newLogEntries(), expected.empty() ? std::vector<std::string>{} : std::vector{expected});
            const auto events = fixture_.metrics_->events();
            // A fatal check, because back() below needs at least one event.
            ASSERT_EQ(events.size(), eventsBefore + (failure.sendsEvent ? 1 : 0));
            if (failure.sendsEvent) {
                EXPECT_EQ(events.back().name, kind.failedSaveEvent);
                EXPECT_EQ(events.back().type, kind.failedSaveEventType);
            }
        }
    }
}

// A known setting is recognized whatever its case, and "REQUIRED" then reads exactly like
// "required". An unknown one keeps the text the org sent, so storing the record again does not
// lose it.
TEST_F(AccountRecordStoresTest, OrgUserVerificationSettingsKeepWhatTheOrgSent) {
    struct Case {
        const char* stored;
        UserVerificationPolicySetting expected;
    };
    const std::vector<Case> cases = {
        {"required", UserVerificationPolicySetting::Kind::required},
        {"REQUIRED", UserVerificationPolicySetting::Kind::required},
        {"Sometimes", UserVerificationPolicySetting::unknown("Sometimes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Starts from a valid encoded org and swaps in the raw text, so the setting is the only
        // part that varies.
        auto json = nlohmann::json::parse(org("00o1").encode());
        json["uvSetting"] = c.stored;
        storeRawJson("00o1", json.dump());
        const auto read = orgs_.getOrg("00o1");
        ASSERT_TRUE(read && read->uvSetting);
        EXPECT_EQ(read->uvSetting->kind(), c.expected.kind());
        EXPECT_EQ(read->uvSetting->text(), c.expected.text());
        orgs_.storeOrg("00o1", *read, nullptr);
        // Only unknown settings are held to their exact text after the round trip; "REQUIRED" need
        // not come back in its original capitals.
        if (c.expected.kind() == UserVerificationPolicySetting::Kind::unknown) {
            EXPECT_EQ(storedJson("00o1")["uvSetting"], c.stored);
        }
    }
}

// An org without a setting is itself a fetched result: the key disappears from the JSON, while the
// fetch time is set to the manual clock's 60 seconds.
TEST_F(AccountRecordStoresTest, ClearingTheSettingStillRecordsTheFetchTime) {
    auto record = org("00o1");
    record.uvSetting = UserVerificationPolicySetting::Kind::preferred;
    orgs_.storeOrg("00o1", record, nullptr);
    orgs_.updateUVSetting("00o1", std::nullopt);
    const auto json = storedJson("00o1");
    EXPECT_FALSE(json.contains("uvSetting"));
    EXPECT_EQ(json["uvSettingLastFetchTime"], 60);
    EXPECT_EQ(json["orgLogo"], "");

    (void)newLogTexts();
    // Updating an org that is not stored must not create a partial record, so the key stays empty
    // and only the failed read is logged.
    orgs_.updateUVSetting("00o9", UserVerificationPolicySetting::Kind::required);
    EXPECT_EQ(newLogTexts(), std::vector<std::string>{"Failed to read org details: 00o9"});
    EXPECT_FALSE(storedJson("00o9").is_object());
}

// Identifiers come from the org's tokens; none may land on another writer's entry of the suite.
TEST_F(AccountRecordStoresTest, ReservedIdentifiersAreRefused) {
    // Both whole names and names with an org id or other text after a fixed beginning are listed,
    // so comparing against a list of whole names would not be enough.
    const std::vector<std::string> reserved = {"",
                                               "traceId",
                                               "settings",
                                               "deviceHealth-qnConfigurations",
                                               "DevicesSDK_VelkAuthenticatorsKey_V0",
                                               "DeviceSDK_KeyValueStorageVersion",
                                               "DeviceEnrollment_00o1",
                                               "AuthenticatorPolicy_00o1",
                                               "DeviceSDKKeyValueStorageBackup_traceId",
                                               "com.velk.jwt.keys"};
    for (const auto& key : reserved) {
        SCOPED_TRACE("\"" + key + "\"");
        // Plants an entry under the identifier as if another writer owned it, then tries a save
        // and a delete from both managers. The bytes must come back unchanged.
        const auto before = platform::bytesFromString("{\"owner\":\"someone else\"}");
        store_->save(before, key, true);
        users_.storeUser(key, user(key), nullptr);
        orgs_.storeOrg(key, org(key), nullptr);
        users_.deleteUser(key);
        orgs_.deleteOrg(key);
        EXPECT_EQ(store_->data(key, false, true), before);
        // Reads are refused as well: there is an entry under this key, yet neither manager gives
        // out a record.
        EXPECT_FALSE(users_.getUser(key));
        EXPECT_FALSE(orgs_.getOrg(key));
        const auto events = fixture_.metrics_->events();
        ASSERT_GE(events.size(), 2u);
        // Events pile up over the identifiers, so only the last two belong to this round. They
        // come from the two refused saves, user first; the refused deletes send none.
        EXPECT_EQ(events[events.size() - 2].name, "userStorageFailed");
        EXPECT_EQ(events.back().name, "orgStorageFailed");
        // Covers the refused saves, deletes and reads of this round together, so an ordinary
        // storage failure among them would be caught.
        for (const auto& text : newLogTexts()) {
            EXPECT_TRUE(text.starts_with("Refused")) << text;
        }
    }
    // Ordinary identifiers that merely contain such words are accepted.
    users_.storeUser("00utraceId", user("00utraceId"), nullptr);
    // Here "traceId" is only the end of a longer identifier, so a check that searched anywhere in
    // the text would wrongly refuse it.
    EXPECT_TRUE(users_.getUser("00utraceId"));
}

}  // namespace
}  // namespace quarnel
