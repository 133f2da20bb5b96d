/*
 * Runs enrollment, user-verification changes and deletion through an EnrollmentManager over the
 * SDK facade, then checks the local records and the HTTP requests the fake org received. The
 * managers of one test share the fixture's facade, org store and user store, so a later manager
 * lists what an earlier one enrolled. Changes made at the org outlast a test, so teardown has to
 * undo them. Enrollment is wrapped into a blocking call, while the flows that may open the browser
 * run with the test thread acting as the main queue and are pumped until they answer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using Kind = EnrollmentError::Kind;
using velk::sdk::testing::Exchange;
using velk::sdk::testing::kAccessToken;

// The enrollment manager over the real facade, set up against the fake org in a private home with its keys in
// an in-memory keychain; the browser sign-in is scripted to answer the org's access token.
class EnrollmentManagerOrgTest : public velk::sdk::testing::FakeOrgFacadeTest {
protected:
    void SetUp() override {
        FakeOrgFacadeTest::SetUp();
        // The tests later look for this token in the Authorization header, to tell a request made
        // after the browser sign-in from one the device signed itself.
        oidc_->signedIn = ScriptedOidc::SignedIn{kAccessToken, userInfo("00u-user")};
    }
    void TearDown() override {
        // The org is shared by the suite: back to its own user and authenticator.
        control("POST", "/test/user", {{"id", "00u-user"}, {"username", "user@example.test"}});
        // Parsed afresh from the base configuration, this entry undoes the emptied method list
        // that the refusal test posts; without it, later tests would meet an org with nothing to
        // enroll.
        control("POST", "/test/authenticators",
                {{"key", "quarnel"},
                 {"entries", nlohmann::json::parse(velk::sdk::testing::kFakeOrgConfig)["authenticators"]["quarnel"]}});
        FakeOrgFacadeTest::TearDown();
    }

    // Builds a new manager over the same facade, org store and user store, so accounts enrolled
    // through one manager are listed by the next. The enrollments wrapper, logo and metadata
    // objects are new each time and carry nothing over.
    std::shared_ptr<EnrollmentManager> makeManager() {
        return std::make_shared<EnrollmentManager>(
            nullptr, nullptr, std::make_shared<StoredEnrollmentsWrapper>(), oidc_, std::make_unique<ScriptedLogo>(),
            std::make_shared<ScriptedMetadata>(), orgs_, users_,
            EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(facade_), metrics_, logger_});
    }

    static UserInfo userInfo(const std::string& userId) { return UserInfo{"Ada", userId + "@example.test", "", userId}; }

    // The access token is handed in with the parameters, so enrolling opens no browser; the count
    // of browser sign-ins in the user-verification test relies on that.
    EnrollmentParameters parameters(const std::string& userId) const {
        auto url = orgURL();
        return EnrollmentParameters{url, url, false, tinyPng(), kAccessToken, userInfo(userId), false, userId,
                                    velk::sdk::UserVerificationPolicySetting::Kind::preferred, std::nullopt};
    }

    // The one outcome of an enrollment through the manager: the account, or the failure.
    std::pair<std::shared_ptr<VelkAccount>, std::optional<EnrollmentError>> enroll(const EnrollmentParameters& with) {
        quarnel::testsupport::CallRecorder<std::shared_ptr<VelkAccount>, std::optional<EnrollmentError>> calls;
        auto done = calls.callback();
        const auto manager = makeManager();  // kept while the enrollment runs: it holds the manager weakly
        manager->enroll(
            with, [done](std::shared_ptr<VelkAccount> account) { done(std::move(account), std::nullopt); },
            [done](EnrollmentError error) { done(nullptr, error); });
        // Drops this function's own copy of the callback. The remaining copies belong to the
        // operation's two closures, so the wait for release below can end once the operation has
        // let go of them.
        done = nullptr;
        auto [account, error] = calls.first();
        // Counting only after the release means that a late second answer is recorded as well, so
        // the count of one covers the whole operation.
        calls.waitUntilReleased();
        EXPECT_EQ(calls.count(), 1u);
        return {account, error};
    }

    // This thread is the main queue until the guard goes; the org's test routes block, so they are called
    // outside it.
    std::shared_ptr<void> mainQueue() {
        platform::MainQueue::setExecutor(runLoop_);
        // A shared_ptr made from null with a deleter still runs that deleter when its last owner
        // goes, so it works as a scope guard. Pending work is run before the executor is removed,
        // and the deleter keeps its own reference to the run loop.
        return std::shared_ptr<void>(nullptr, [runLoop = runLoop_](void*) {
            runLoop->runPending();
            platform::MainQueue::setExecutor(nullptr);
        });
    }

    // Pumps the main queue until the operation has answered (more than that the browser opens), and a little
    // longer for a second answer.
    void waitFor(const std::vector<std::string>& calls) {
        // With only "view" recorded this keeps pumping; with "view", "success" it stops. After 30
        // seconds it gives up without an error of its own, and the caller's comparison of the list
        // then fails.
        runLoop_->runUntil([&] { return !calls.empty() && calls.back() != "view"; }, std::chrono::seconds(30));
        // The condition is never true, so this pumps for the full 200 milliseconds.
        runLoop_->runUntil([] { return false; }, std::chrono::milliseconds(200));
    }

    // Asks the facade again on each call, so the caller sees the state after the flow it has just
    // run. Null means the user has no enrollment on the device, which the deletion test checks
    // for.
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> storedOf(const std::string& userId) {
        for (const auto& enrollment : facade_->storedEnrollments()) {
            if (enrollment->userId() == userId) return enrollment;
        }
        return nullptr;
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<ScriptedOidc> oidc_ = std::make_shared<ScriptedOidc>();
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<RecordingUserStorage> users_ = std::make_shared<RecordingUserStorage>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
};

TEST_F(EnrollmentManagerOrgTest, TheFirstAccountOfAnOrgWritesBothRecordsAndASecondOnlyItsUser) {
    // Taken before enrolling, as a lower bound for the fetch time checked below.
    const auto before = platform::Date::now();
    const auto [first, failure] = enroll(parameters("00u-user"));
    ASSERT_TRUE(first) << toString(failure->kind());
    EXPECT_EQ(first->userId(), "00u-user");
    const auto orgId = facade_->storedEnrollments().at(0)->organization().id;
    const auto org = orgs_->getOrg(orgId);
    ASSERT_TRUE(org);
    EXPECT_EQ(org->orgHost, orgURL().string().substr(8));  // the fake org's "https://127.0.0.1:<port>"
    EXPECT_EQ(org->orgLogo, tinyPng());
    ASSERT_TRUE(org->uvSettingLastFetchTime);
    EXPECT_GE(org->uvSettingLastFetchTime->timeIntervalSinceReferenceDate(), before.timeIntervalSinceReferenceDate());
    EXPECT_EQ(users_->getUser("00u-user")->userEmail, "00u-user@example.test");
    EXPECT_FALSE(users_->getUser("00u-user")->hasUserVerificationKey);

    control("POST", "/test/user", {{"id", "00u-second"}, {"username", "second@example.test"}});
    auto second = parameters("00u-second");
    // The logo and the verification setting now differ from the first enrollment's, so an org
    // record written again from these parameters would no longer equal the first one.
    second.orgLogo = {};
    second.uvSetting = velk::sdk::UserVerificationPolicySetting::Kind::required;
    const auto [account, secondFailure] = enroll(second);
    ASSERT_TRUE(account);
    EXPECT_EQ(*orgs_->getOrg(orgId), *org);
    EXPECT_TRUE(users_->getUser("00u-second"));
    EXPECT_EQ(makeManager()->getAccounts().size(), 2u);
}

// A challenge's account: the listing's first of the org, found with one read of each of its records.
TEST_F(EnrollmentManagerOrgTest, TheFirstAccountOfAnOrgIsTheListingsAndComesWithItsRecordsReadOnce) {
    ASSERT_TRUE(enroll(parameters("00u-user")).first);
    control("POST", "/test/user", {{"id", "00u-second"}, {"username", "second@example.test"}});
    ASSERT_TRUE(enroll(parameters("00u-second")).first);
    const auto manager = makeManager();
    const auto listedFirst = manager->getAccounts().at(0);
    // Sampled after the listing, whose own reads would otherwise be counted in the differences
    // below.
    const int orgReads = orgs_->reads();
    const int userReads = users_->reads();

    const auto found = manager->firstAccountOf(listedFirst->orgId());
    EXPECT_EQ(orgs_->reads() - orgReads, 1);
    EXPECT_EQ(users_->reads() - userReads, 1);

    ASSERT_TRUE(found);
    EXPECT_EQ(found->account->userId(), listedFirst->userId());
    ASSERT_TRUE(found->org && found->user);
    // This lookup comes after the read counts have been compared, so it cannot disturb them.
    EXPECT_EQ(*found->org, *orgs_->getOrg(listedFirst->orgId()));
    EXPECT_EQ(found->user->userId, listedFirst->userId());
    EXPECT_FALSE(manager->firstAccountOf("00o-none"));
}

TEST_F(EnrollmentManagerOrgTest, TheOrgsRefusalsBecomeTheirEnrollmentErrorsAndStoreNothing) {
    const struct {
        const char* name;
        std::optional<std::string> errorCode;  // none: the org offers no method to enroll
        Kind expected;
    } cases[] = {
        {"suspended user", "E0000155", Kind::ILLEGAL_DEVICE_STATE},
        {"biometric key required", "E0000158", Kind::COMPLIANCE_BIOMETRIC_KEY_REQUIRED},
        {"another code", "E0000154", Kind::UNKNOWN_API_ERROR_CODE},
        {"no enrollable methods", std::nullopt, Kind::ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS},
    };
    for (const auto& c : cases) {
        if (c.errorCode) {
            refuseNext("POST", "/idp/authenticators", 400, *c.errorCode);
        } else {
            // This change stays at the org until teardown, so the case comes last; placed earlier,
            // it would leave the cases after it with no method to enroll.
            auto entries = nlohmann::json::parse(velk::sdk::testing::kFakeOrgConfig)["authenticators"]["quarnel"];
            entries[0]["_embedded"]["methods"] = nlohmann::json::array();
            control("POST", "/test/authenticators", {{"key", "quarnel"}, {"entries", entries}});
        }
        const auto [account, failure] = enroll(parameters("00u-user"));
        EXPECT_FALSE(account) << c.name;
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind(), c.expected) << c.name;
        // Also keeps the cases independent: the next one starts again from a user without a
        // record.
        EXPECT_FALSE(users_->getUser("00u-user")) << c.name;
    }
}

TEST_F(EnrollmentManagerOrgTest, UserVerificationGoesOnWithTheSignInsTokenAndOffWithTheDevicesOwn) {
    ASSERT_TRUE(enroll(parameters("00u-user")).first);
    const auto manager = makeManager();
    // Discards the requests made by the enrollment, so that the next call returns those of the
    // flow under test.
    newExchanges();

    std::vector<std::string> calls;
    auto onMain = mainQueue();
    manager->enableUserVerificationForEnrollment(
        "", EnrollmentOptions::ENABLING_UV_FLOW, storedOf("00u-user"), nullptr,
        [&](auto) { calls.push_back("success"); },
        [&](EnrollmentError error) { calls.push_back(toString(error.kind())); }, [&] { calls.push_back("view"); });
    waitFor(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"view", "success"}));
    auto exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    // Only the last request is examined, so the flow may make others before it.
    EXPECT_EQ(exchanges.back().method, "PUT");
    EXPECT_EQ(exchanges.back().header("Authorization"), std::string("Bearer ") + kAccessToken);
    EXPECT_TRUE(storedOf("00u-user")->userVerificationEnabled());
    ASSERT_EQ(users_->updates.size(), 1u);

    calls.clear();
    // Enabling may already have asked for the user's presence, so the count is taken here and must
    // grow during the disabling alone.
    const auto asked = presence_->evaluations().size();
    manager->disableUserVerificationForEnrollment(
        "", EnrollmentOptions::DISABLING_UV_FLOW, storedOf("00u-user"), nullptr, [&] { calls.push_back("success"); },
        [&](EnrollmentError error) { calls.push_back(toString(error.kind())); }, [&] { calls.push_back("view"); });
    waitFor(calls);
    EXPECT_EQ(calls, std::vector<std::string>{"success"});  // no browser
    // Still the single sign-in from enabling.
    EXPECT_EQ(oidc_->browserSignIns, 1);
    onMain.reset();
    exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    // A backward search from position 0 can match only at the very start, so a result of 0 means
    // the header begins with this scheme.
    EXPECT_EQ(exchanges.back().header("Authorization")->rfind("TKWS ", 0), 0u);
    EXPECT_GT(presence_->evaluations().size(), asked);  // the user-verification key signed the device's token
    EXPECT_FALSE(storedOf("00u-user")->userVerificationEnabled());
}

TEST_F(EnrollmentManagerOrgTest, ADeletionWithTheSignInsTokenRemovesItAtTheOrgThenOnTheDevice) {
    ASSERT_TRUE(enroll(parameters("00u-user")).first);
    const auto manager = makeManager();
    const auto account = manager->getAccounts().at(0);
    newExchanges();
    // The device's own credentials are refused: the user signs in and the token deletes it.
    refuseNext("DELETE", "/idp/authenticators/", 401, "E0000011");

    std::vector<std::string> calls;
    auto onMain = mainQueue();
    // A deletion's outcome may arrive on the SDK's queue: like the flows, the test hops to the main queue.
    const auto onMainQueue = [&](std::string call) {
        // The block copies the string, because the callback's own copy is gone by the time the
        // main queue runs it.
        platform::DispatchQueue::main()->async([&calls, call] { calls.push_back(call); });
    };
    // The callbacks copy onMainQueue, but that still refers to the local list of calls. The list
    // is declared before the guard, and the guard runs what is pending before the list goes.
    manager->deleteEnrollmentForAccount(
        account, nullptr, [=] { onMainQueue("success"); },
        [=](bool local) { onMainQueue(local ? "error local" : "error keep"); }, [=] { onMainQueue("cancel"); },
        [&] { calls.push_back("view"); });
    waitFor(calls);
    onMain.reset();

    EXPECT_EQ(calls, (std::vector<std::string>{"view", "success"}));
    const auto exchanges = newExchanges();
    // The refused request with the device's own credentials, then the one made with the sign-in's
    // token.
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].status, 401);
    EXPECT_EQ(exchanges[1].method, "DELETE");
    EXPECT_EQ(exchanges[1].status, 204);
    EXPECT_EQ(exchanges[1].header("Authorization"), std::string("Bearer ") + kAccessToken);
    EXPECT_EQ(storedOf("00u-user"), nullptr);
    EXPECT_FALSE(users_->getUser("00u-user"));
    // The deleted account was the only one of its org, so the org's record goes with it.
    EXPECT_TRUE(orgs_->reads() > 0 && !orgs_->getOrg(account->orgId()));
}

}  // namespace
}  // namespace quarnel
