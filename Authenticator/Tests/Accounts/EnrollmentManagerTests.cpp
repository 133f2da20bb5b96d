/*
 * Drives a real EnrollmentManager over scripted collaborators and checks the callbacks, SDK calls,
 * stored records and metrics that an operation leaves behind. The fixture replaces the main queue
 * with a run loop, so an answer posted there arrives only when the test pumps it with drain or
 * runUntil. A manager keeps the doubles it was built with, so a test that swaps facade_, oidc_ or
 * metrics_ does so before makeManager. The table tests reuse the stores from row to row and reset
 * what the next row would trip over. A second fixture adds what the account-information fetch
 * needs: an org document, a sign-in and a wait for the final answer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using Kind = EnrollmentError::Kind;
using velk::sdk::DeviceAuthenticatorError;
using Answer = ScriptedFacade::Answer;

// The user's own cancel, wrapped the way the SDK reports it. The disabling and deleting tables set
// it against a generic error: this one ends the operation at once, while a generic error on the
// first try leads on to the browser.
DeviceAuthenticatorError touchIDCancelled() {
    return DeviceAuthenticatorError::securityError(velk::sdk::SecurityError::localAuthenticationCancelled(
        std::make_shared<platform::Error>(platform::kLAErrorDomain, platform::LAErrorUserCancel)));
}

// What the callbacks of one operation were called with, in order.
struct EnrollmentOutcome {
    // The callbacks made below capture this object's address. It has to stay in place and outlive
    // the operation, which is why tests drain before it leaves scope.
    std::vector<std::string> calls;
    std::function<void()> named(const std::string& name) {
        return [this, name] { calls.push_back(name); };
    }
    // Writes the kind's name after the word, so a cancelled sign-in reads "failure
    // OIDC_USER_CANCELLED".
    std::function<void(EnrollmentError)> failure() {
        return [this](EnrollmentError error) { calls.push_back(std::string("failure ") + toString(error.kind())); };
    }
    // Keeps the flag visible in the text: "error local" when the caller is told to delete locally,
    // "error keep" when it is not.
    std::function<void(bool)> onError() {
        return [this](bool deleteLocally) { calls.push_back(deleteLocally ? "error local" : "error keep"); };
    }
};

// Holds one set of doubles that the managers of a test share, so that what one manager writes is
// seen by the next.
class EnrollmentManagerTest : public ::testing::Test {
protected:
    // The executor has to be in place before a manager runs, since the tests expect its answers to
    // wait for their pumping.
    void SetUp() override { platform::MainQueue::setExecutor(runLoop_); }
    void TearDown() override {
        // Work still queued runs while the managers and doubles exist and the executor is set.
        // After this the queue lets go of the run loop.
        drain();
        platform::MainQueue::setExecutor(nullptr);
        // The scripted sign-ins and enrollments use the token "token-1", so one search over the
        // log after each test shows whether the token was written out. An entry without a message
        // counts as empty text.
        for (const auto& entry : log_->entries()) {
            EXPECT_EQ(entry.message.value_or("").find("token-1"), std::string::npos) << "a token in the log";
        }
    }

    // The test owns every manager it makes, as the composition root does: an operation in flight holds its
    // manager weakly.
    // Each has a logo double of its own, answering logoAnswer_; logo_ is the newest one's.
    std::shared_ptr<EnrollmentManager> makeManager() {
        auto logo = std::make_unique<ScriptedLogo>();
        logo->logo = logoAnswer_;
        // Taken before the move below, because the manager then owns the double. The pointer stays
        // good for the rest of the test, since made_ keeps the manager.
        logo_ = logo.get();
        // The wrapper and the forwarding facade stand on the same scripted facade, so an
        // enrollment deleted through one is gone from the list the other returns. The manager gets
        // a forwarding facade because it owns the one it is given, while the test has to keep its
        // own.
        return made_.emplace_back(std::make_shared<EnrollmentManager>(
            nullptr, nullptr, std::make_shared<FacadeWrapper>(facade_), oidc_, std::move(logo), metadata_, orgs_,
            users_, EnrollmentManager::Shared{std::make_unique<ForwardingFacade>(facade_), metrics_, log_}));
    }

    // An enrollment with both records.
    std::shared_ptr<velk::sdk::AuthenticatorEnrollment> addAccount(const std::string& userId,
                                                                   const std::string& orgId = "00o-org",
                                                                   const std::string& orgHost = "acme.example.com",
                                                                   const std::string& vanityHost = "") {
        // Adds to the SDK's list and to both stores, since the manager lists an account only when
        // all three have it. Adding one user twice leaves two enrollments, so a table test clears
        // the list or replaces the facade between rows.
        auto enrollment = makeEnrollment(userId, orgId);
        facade_->enrollments.push_back(enrollment);
        // An org that already has a record keeps it. The host arguments of a second call for the
        // same org are therefore ignored.
        if (!orgs_->getOrg(orgId)) {
            auto org = makeOrg(orgId, orgHost);
            org.vanityOrgHost = vanityHost;
            orgs_->storeOrg(orgId, org, nullptr);
        }
        users_->storeUser(userId, makeUser(userId), nullptr);
        return enrollment;
    }

    // Lists through a new manager on the current doubles and returns null when the user is not
    // listed. It is not a pure lookup: a listing also fills in a missing enrollment URL in the
    // user store.
    std::shared_ptr<VelkAccount> accountOf(const std::string& userId) {
        for (auto& account : makeManager()->getAccounts()) {
            if (account->userId() == userId) return account;
        }
        return nullptr;
    }

    // A task may post another, so it repeats until a pass runs nothing. It does not wait for work
    // on other queues, and tests that depend on such work use runUntil first.
    void drain() {
        while (runLoop_->runPending() > 0) {
        }
    }

    // Gives each event as its name, followed by the failure reason when it has one, such as
    // "updateUVFailure: Login with wrong account". Other properties are left out.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& event : metrics_->events()) {
            const auto reason = event.properties.find("updateUVFailureReason");
            const auto removal = event.properties.find("accountRemovalFailureReason");
            std::string name = event.name;
            if (reason != event.properties.end()) name += ": " + reason->second;
            if (removal != event.properties.end()) name += ": " + removal->second;
            names.push_back(name);
        }
        return names;
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::vector<std::shared_ptr<EnrollmentManager>> made_;
    std::shared_ptr<ScriptedFacade> facade_ = std::make_shared<ScriptedFacade>();
    std::shared_ptr<ScriptedOidc> oidc_ = std::make_shared<ScriptedOidc>();
    std::shared_ptr<ScriptedMetadata> metadata_ = std::make_shared<ScriptedMetadata>();
    // Read when a manager is made, so a change affects later managers only. Without a value the
    // logo double reports a failure.
    std::optional<platform::Bytes> logoAnswer_ = tinyPng();
    ScriptedLogo* logo_ = nullptr;
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<RecordingUserStorage> users_ = std::make_shared<RecordingUserStorage>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
};

// Listing.

TEST_F(EnrollmentManagerTest, AccountsAreTheEnrollmentsWithBothRecordsInTheSDKsOrder) {
    // Adding b before a tells the SDK's order from a sorted one.
    addAccount("00u-b");
    addAccount("00u-a");
    facade_->enrollments.push_back(makeEnrollment("00u-no-user"));             // org record only
    facade_->enrollments.push_back(makeEnrollment("00u-no-org", "00o-gone"));  // user record only
    users_->storeUser("00u-no-org", makeUser("00u-no-org"), nullptr);
    const auto manager = makeManager();

    std::vector<std::string> listed;
    for (const auto& account : manager->getAccounts()) listed.push_back(account->userId());
    EXPECT_EQ(listed, (std::vector<std::string>{"00u-b", "00u-a"}));
    EXPECT_TRUE(metrics_->events().empty());  // a listing reports nothing

    // Two enrollments lack a record and each gives one event. The two complete accounts give none.
    manager->reportAccountDataMismatches();
    ASSERT_EQ(metrics_->events().size(), 2u);
    EXPECT_EQ(metrics_->events()[0].name, "accountDataMismatch");
    EXPECT_EQ(metrics_->events()[0].type, "error");
    // The host reported is the full URL from the SDK's enrollment, scheme included, and not the
    // acme.example.com of the org record.
    EXPECT_EQ(metrics_->events()[0].properties, (EventProperties{{"orgHost", "https://org.example.com"}}));

    // The scripted facade returns no enrollments while it is not initialized. The accounts
    // disappear from the listing although their records are still stored, and the check has
    // nothing to report.
    facade_->initialized = false;
    EXPECT_TRUE(manager->getAccounts().empty());
    manager->reportAccountDataMismatches();
    EXPECT_EQ(metrics_->events().size(), 2u);
}

// An enrollment whose process ended between the org's answer and the records' write: the start-up check makes
// the missing records from what the SDK kept, and keeps every record that is there.
TEST_F(EnrollmentManagerTest, TheStartUpCheckMakesMissingRecordsFromWhatTheSDKKept) {
    addAccount("00u-a", "00o-org", "acme.example.com");
    facade_->enrollments.push_back(makeEnrollment("00u-no-user"));            // its org has a record
    facade_->enrollments.push_back(makeEnrollment("00u-no-org", "00o-gone"));  // its user has one
    users_->storeUser("00u-no-org", makeUser("00u-no-org"), nullptr);
    // Neither record exists here, so the check has to make both.
    facade_->enrollments.push_back(makeEnrollment("00u-none", "00o-new"));
    const auto manager = makeManager();

    // The check reports a gap and also repairs it, which is why the listing below shows four
    // accounts where one was complete before.
    manager->reportAccountDataMismatches();
    EXPECT_EQ(metrics_->events().size(), 3u) << "each is reported once";
    std::vector<std::string> listed;
    for (const auto& account : manager->getAccounts()) listed.push_back(account->userId());
    EXPECT_EQ(listed, (std::vector<std::string>{"00u-a", "00u-no-user", "00u-no-org", "00u-none"}));

    const auto made = *users_->getUser("00u-no-user");
    EXPECT_EQ(made.userEmail, "00u-no-user@example.com");
    EXPECT_EQ(made.userName, "00u-no-user@example.com");
    EXPECT_EQ(made.enrollmentURL, "org.example.com");
    EXPECT_EQ(orgs_->getOrg("00o-org")->orgHost, "acme.example.com") << "a stored org record is kept";
    EXPECT_EQ(users_->getUser("00u-no-org")->userName, "00u-no-org name") << "a stored user record is kept";
    // The host comes from the SDK's URL without the scheme. The logo and the verification setting
    // are left unset, as the check has no source for them here.
    const auto madeOrg = *orgs_->getOrg("00o-new");
    EXPECT_EQ(madeOrg.orgHost, "org.example.com");
    EXPECT_TRUE(madeOrg.orgLogo.empty());
    EXPECT_FALSE(madeOrg.uvSetting) << "fetched when next needed";
    ASSERT_TRUE(orgs_->getOrg("00o-gone"));

    // The records made by the first run now complete all four accounts, so the count stays at 3.
    manager->reportAccountDataMismatches();
    EXPECT_EQ(metrics_->events().size(), 3u) << "nothing is left to report at the next start";
}

TEST_F(EnrollmentManagerTest, AListingFillsTheMissingEnrollmentURLForTheNextOne) {
    // All three users share this org record. The later addAccount calls find it in place, so both
    // hosts stay as given here.
    addAccount("00u-plain", "00o-org", "acme.example.com", "login.acme.com");
    addAccount("00u-vanity");
    // getUser returns a copy, so the changed flag has to be stored again.
    auto vanityUser = *users_->getUser("00u-vanity");
    vanityUser.usesVanityOrg = true;
    users_->storeUser("00u-vanity", vanityUser, nullptr);
    auto kept = makeUser("00u-kept");
    kept.enrollmentURL = "kept.example.com/path";
    // addAccount writes a plain user record, so the record with the URL is stored after it and not
    // before.
    addAccount("00u-kept");
    users_->storeUser("00u-kept", kept, nullptr);

    // One listing covers three cases: a plain user gets the org's host, a vanity user gets the
    // vanity host, and a URL that is already set stays as it was.
    const auto first = makeManager()->getAccounts();
    EXPECT_EQ(first[0]->enrollmentUrl(), std::nullopt);  // the listing's own copy is the record as it was read
    EXPECT_EQ(users_->getUser("00u-plain")->enrollmentURL, "acme.example.com");
    EXPECT_EQ(users_->getUser("00u-vanity")->enrollmentURL, "login.acme.com");
    EXPECT_EQ(users_->getUser("00u-kept")->enrollmentURL, "kept.example.com/path");
    // A second listing reads the record that the first one filled, so the URL now shows on the
    // account.
    EXPECT_EQ(makeManager()->getAccounts()[0]->enrollmentUrl(), "acme.example.com");
}

TEST_F(EnrollmentManagerTest, AnAccountExistsForItsOrgsHostTextOnly) {
    // The same manager answers before and after the accounts are added, so the later answers have
    // to come from a fresh look at the stores.
    const auto manager = makeManager();
    EXPECT_FALSE(manager->accountExists("https://acme.example.com"));  // no accounts
    addAccount("00u-a", "00o-org", "acme.example.com", "login.acme.com");
    addAccount("00u-b", "00o-plain", "http://plain.example.com");
    const struct {
        const char* text;
        bool exists;
    } cases[] = {
        {"https://acme.example.com", true},
        {"http://acme.example.com", true},
        {"acme.example.com", true},
        {"https://login.acme.com", true},
        {"HTTPS://acme.example.com", false},  // the scheme is matched as written
        {"https://acme.example.com/", false},
        {"https://ACME.example.com", false},
        {"https://other.example.com", false},
        {"https://plain.example.com", false},
        {"http://plain.example.com", false},  // "http://" is dropped from the text, not from the record
        {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manager->accountExists(c.text), c.exists) << c.text;
}

TEST_F(EnrollmentManagerTest, TheSignInURLIsTheUsersEnrollmentURLWhenItIsOne) {
    const struct {
        const char* name;
        std::optional<std::string> enrollmentURL;
        bool userRecord;
        const char* expected;
    } cases[] = {
        {"host and path", "Login.Acme.com/app", true, "https://login.acme.com/app"},
        {"http", "http://login.acme.com", true, "https://login.acme.com"},
        {"none", std::nullopt, true, "https://org.example.com"},
        {"blank", "   ", true, "https://org.example.com"},
        {"no user record", std::nullopt, false, "https://org.example.com"},
    };
    for (const auto& c : cases) {
        const auto enrollment = addAccount("00u-a");
        auto user = makeUser("00u-a");
        user.enrollmentURL = c.enrollmentURL;
        users_->storeUser("00u-a", user, nullptr);
        // addAccount always writes a user record, so the row without one deletes it afterwards.
        if (!c.userRecord) users_->deleteUser("00u-a");
        // The metrics double lives through all rows, so each row counts only the events added
        // after this point.
        const auto before = metrics_->events().size();

        EXPECT_EQ(makeManager()->signInURL(enrollment).string(), c.expected) << c.name;
        // A missing user record is reported once. A missing or blank URL in an existing record is
        // not reported.
        EXPECT_EQ(metrics_->events().size() - before, c.userRecord ? 0u : 1u) << c.name;
        // Otherwise the next addAccount would leave two enrollments of the same user in the list.
        facade_->enrollments.clear();
    }
}

// User verification.

TEST_F(EnrollmentManagerTest, EnablingAsksTheSDKOnlyWithTheTokenOfTheUsersOwnSignIn) {
    // The sdk answer is set only in the rows that should reach the SDK. In the others a call would
    // find no scripted answer and throw. Where "view" appears it comes before the outcome, because
    // the browser double updates the app's view before it answers.
    const struct {
        const char* name;
        bool failInitialization;
        std::optional<EnrollmentError> signInError;
        std::string signedInUser;
        std::optional<Answer> sdk;
        std::vector<std::string> calls;
        std::vector<std::string> sdkCalls;
        std::vector<std::string> events;
    } cases[] = {
        {"OIDC set-up fails", true, std::nullopt, "00u-a", std::nullopt, {"failure OIDC_SDK_CANNOT_INITIALIZE"}, {}, {}},
        {"sign-in fails", false, Kind::OIDC_ERROR, "00u-a", std::nullopt,
         {"view", "failure OIDC_ERROR"}, {}, {"updateUVFailure: Oidc authentication error"}},
        {"another user", false, std::nullopt, "00u-other", std::nullopt,
         {"view", "failure LOGIN_WITH_WRONG_ACCOUNT"}, {}, {"updateUVFailure: Login with wrong account"}},
        {"SDK error", false, std::nullopt, "00u-a", Answer::failure(DeviceAuthenticatorError::genericError("nope")),
         {"view", "failure GENERIC_ENROLLMENT_ERROR"}, {"on 00u-a token-1"}, {"updateUVFailure: genericError(\"nope\")"}},
        {"no enrollment", false, std::nullopt, "00u-a", Answer::success(nullptr),
         {"view", "failure GENERIC_ENROLLMENT_ERROR"}, {"on 00u-a token-1"},
         {"updateUVFailure: Unable to retrieve enrollment"}},
        {"updated", false, std::nullopt, "00u-a", Answer::success(makeEnrollment("00u-a")), {"view", "success"},
         {"on 00u-a token-1"}, {"updateUVSuccess"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The doubles are replaced before the manager is made, so calls and events start from
        // nothing in each row. The stores carry over.
        facade_ = std::make_shared<ScriptedFacade>();
        oidc_ = std::make_shared<ScriptedOidc>();
        metrics_ = std::make_shared<RecordingMetrics>();
        const auto enrollment = addAccount("00u-a");
        oidc_->failInitialization = c.failInitialization;
        oidc_->signInError = c.signInError;
        // Set in every row, also in those that fail: the browser double looks at signInError
        // first, so a scripted error wins over this sign-in.
        oidc_->signedIn = ScriptedOidc::SignedIn{"token-1", UserInfo{"Ada", "ada@acme.com", "00o-org", c.signedInUser}};
        if (c.sdk) facade_->updateAnswers.push_back(*c.sdk);
        EnrollmentOutcome outcome;

        // The signed-in user id is what decides here. A sign-in as 00u-other ends with
        // LOGIN_WITH_WRONG_ACCOUNT, and its token is not passed to the SDK.
        makeManager()->enableUserVerificationForEnrollment(
            "ada@acme.com", EnrollmentOptions::ENABLING_UV_FLOW, enrollment, nullptr,
            [&](auto) { outcome.calls.push_back("success"); }, outcome.failure(), outcome.named("view"));
        drain();

        EXPECT_EQ(outcome.calls, c.calls);
        EXPECT_EQ(facade_->calls, c.sdkCalls);
        // Drop the usage-context details: only names and reasons matter here.
        auto seen = events();
        // The std::string makes this a comparison of text. Two const char pointers would be
        // compared by address.
        if (c.name == std::string("SDK error")) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_NE(seen[0].find("updateUVFailure: "), std::string::npos);
        } else {
            EXPECT_EQ(seen, c.events);
        }
        ASSERT_EQ(oidc_->initializations.size(), 1u);
        EXPECT_EQ(oidc_->initializations[0].loginHint, "00u-a@example.com");
        // A failed set-up ends the operation before a browser is opened.
        EXPECT_EQ(oidc_->browserSignIns, c.failInitialization ? 0 : 1);
        // Only a finished update passes the signed-in user's details on to the store, and it does
        // so once.
        EXPECT_EQ(users_->updates.size(), c.calls.back() == "success" ? 1u : 0u);
        // The user store is shared by the rows, so an update left here would be counted in the
        // next one.
        users_->updates.clear();
    }
}

// The first try is made without a token, which the facade records as "-". Success or a Touch ID
// cancel ends the operation there. Another error, or an answer without an enrollment, opens the
// browser, and the second try carries the token from that sign-in.
TEST_F(EnrollmentManagerTest, DisablingTriesWithoutTheBrowserFirst) {
    const struct {
        const char* name;
        Answer first;
        bool failInitialization;
        std::optional<EnrollmentError> signInError;
        std::string signedInUser;
        // Set only in the rows where the sign-in gives a token of the right user. A second call in
        // another row would find the queue empty and throw.
        std::optional<Answer> second;
        std::vector<std::string> calls;
        std::vector<std::string> sdkCalls;
    } cases[] = {
        {"first try succeeds", Answer::success(makeEnrollment("00u-a")), false, std::nullopt, "00u-a", std::nullopt,
         {"success"}, {"off 00u-a -"}},
        {"Touch ID cancelled", Answer::failure(touchIDCancelled()), false, std::nullopt, "00u-a", std::nullopt,
         {"failure BIOMETRIC_USER_CANCELLED"}, {"off 00u-a -"}},
        {"OIDC set-up fails", Answer::success(nullptr), true, std::nullopt, "00u-a", std::nullopt,
         {"failure OIDC_SDK_CANNOT_INITIALIZE"}, {"off 00u-a -"}},
        {"sign-in cancelled", Answer::failure(DeviceAuthenticatorError::genericError("x")), false,
         Kind::OIDC_USER_CANCELLED, "00u-a", std::nullopt, {"view", "failure OIDC_USER_CANCELLED"}, {"off 00u-a -"}},
        {"another user", Answer::success(nullptr), false, std::nullopt, "00u-other", std::nullopt,
         {"view", "failure LOGIN_WITH_WRONG_ACCOUNT"}, {"off 00u-a -"}},
        {"SDK error with the token", Answer::success(nullptr), false, std::nullopt, "00u-a",
         Answer::failure(DeviceAuthenticatorError::genericError("x")), {"view", "failure GENERIC_ENROLLMENT_ERROR"},
         {"off 00u-a -", "off 00u-a token-1"}},
        {"no enrollment with the token", Answer::success(nullptr), false, std::nullopt, "00u-a",
         Answer::success(nullptr), {"view", "failure GENERIC_ENROLLMENT_ERROR"}, {"off 00u-a -", "off 00u-a token-1"}},
        {"updated with the token", Answer::failure(DeviceAuthenticatorError::genericError("x")), false, std::nullopt,
         "00u-a", Answer::success(makeEnrollment("00u-a")), {"view", "success"}, {"off 00u-a -", "off 00u-a token-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        facade_ = std::make_shared<ScriptedFacade>();
        oidc_ = std::make_shared<ScriptedOidc>();
        const auto enrollment = addAccount("00u-a");
        // Both tries draw from the same queue, so the order of these two lines decides which
        // answer goes to the try without a token.
        facade_->updateAnswers.push_back(c.first);
        if (c.second) facade_->updateAnswers.push_back(*c.second);
        oidc_->failInitialization = c.failInitialization;
        oidc_->signInError = c.signInError;
        oidc_->signedIn = ScriptedOidc::SignedIn{"token-1", UserInfo{"Ada", "ada@acme.com", "00o-org", c.signedInUser}};
        EnrollmentOutcome outcome;

        makeManager()->disableUserVerificationForEnrollment("ada@acme.com", EnrollmentOptions::DISABLING_UV_FLOW,
                                                            enrollment, nullptr, outcome.named("success"),
                                                            outcome.failure(), outcome.named("view"));
        drain();

        EXPECT_EQ(outcome.calls, c.calls);
        EXPECT_EQ(facade_->calls, c.sdkCalls);
        // Each of these shows that the sign-in was reached: a second SDK call, a scripted sign-in
        // error or another signed-in user. The wrong-user row has one SDK call and still counts
        // one sign-in. The failed set-up meets none of the three and counts zero.
        const bool browser = facade_->calls.size() > 1 || c.signInError || c.signedInUser != "00u-a";
        EXPECT_EQ(oidc_->browserSignIns, browser ? 1 : 0);
    }
}

// Deletion.

TEST_F(EnrollmentManagerTest, DeletingEndsInExactlyOneCallback) {
    // A cancel by Touch ID gives "cancel" on either try. A cancelled sign-in or a failed OIDC
    // set-up gives "error keep", and the other failures give "error local". The manager itself
    // removes the records only on success, so "error local" is an offer to the caller and not
    // something already done.
    const struct {
        const char* name;
        // Two levels of optional: an empty outer value means that the row has no enrollment and
        // scripts no answer, while an empty DeleteAnswer inside is an answer without an error,
        // which is a successful deletion.
        std::optional<ScriptedFacade::DeleteAnswer> first;
        bool failInitialization;
        std::optional<EnrollmentError> signInError;
        std::string signedInUser;
        std::optional<ScriptedFacade::DeleteAnswer> second;
        std::vector<std::string> calls;
        bool recordsRemoved;
    } cases[] = {
        {"first try succeeds", ScriptedFacade::DeleteAnswer{}, false, std::nullopt, "00u-a", std::nullopt,
         {"success"}, true},
        {"Touch ID cancelled", touchIDCancelled(), false, std::nullopt, "00u-a", std::nullopt, {"cancel"}, false},
        {"OIDC set-up fails", DeviceAuthenticatorError::genericError("x"), true, std::nullopt, "00u-a", std::nullopt,
         {"error keep"}, false},
        {"sign-in cancelled", DeviceAuthenticatorError::genericError("x"), false, Kind::OIDC_USER_CANCELLED, "00u-a",
         std::nullopt, {"view", "error keep"}, false},
        {"sign-in fails", DeviceAuthenticatorError::genericError("x"), false, Kind::OIDC_ERROR, "00u-a", std::nullopt,
         {"view", "error local"}, false},
        {"another user", DeviceAuthenticatorError::genericError("x"), false, std::nullopt, "00u-other", std::nullopt,
         {"view", "error local"}, false},
        {"SDK error with the token", DeviceAuthenticatorError::genericError("x"), false, std::nullopt, "00u-a",
         DeviceAuthenticatorError::genericError("y"), {"view", "error local"}, false},
        {"Touch ID cancelled with the token", DeviceAuthenticatorError::genericError("x"), false, std::nullopt,
         "00u-a", touchIDCancelled(), {"view", "cancel"}, false},
        {"deleted with the token", DeviceAuthenticatorError::genericError("x"), false, std::nullopt, "00u-a",
         ScriptedFacade::DeleteAnswer{}, {"view", "success"}, true},
        {"no enrollment", std::nullopt, false, std::nullopt, "00u-a", std::nullopt, {"error local"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        facade_ = std::make_shared<ScriptedFacade>();
        oidc_ = std::make_shared<ScriptedOidc>();
        addAccount("00u-a");
        // Fetched while the enrollment is still listed. The row without an enrollment clears the
        // list just below, and the account could no longer be found after that.
        const auto account = accountOf("00u-a");
        if (!c.first) facade_->enrollments.clear();
        if (c.first) facade_->deleteAnswers.push_back(*c.first);
        if (c.second) facade_->deleteAnswers.push_back(*c.second);
        oidc_->failInitialization = c.failInitialization;
        oidc_->signInError = c.signInError;
        oidc_->signedIn = ScriptedOidc::SignedIn{"token-1", UserInfo{"Ada", "ada@acme.com", "00o-org", c.signedInUser}};
        EnrollmentOutcome outcome;

        makeManager()->deleteEnrollmentForAccount(account, nullptr, outcome.named("success"), outcome.onError(),
                                                  outcome.named("cancel"), outcome.named("view"));
        drain();

        EXPECT_EQ(outcome.calls, c.calls);
        // The user was the org's only account, so a successful deletion takes both records. After
        // a failure or a cancel both must still be there.
        EXPECT_EQ(users_->getUser("00u-a").has_value(), !c.recordsRemoved);
        EXPECT_EQ(orgs_->getOrg("00o-org").has_value(), !c.recordsRemoved);
        if (!c.first) {
            EXPECT_TRUE(facade_->calls.empty());
        }
        // Rows that end on the first try, or that have no enrollment, do not set up OIDC, so there
        // is no hint to check.
        if (!oidc_->initializations.empty()) {
            EXPECT_EQ(oidc_->initializations[0].loginHint, "00u-a@example.com");
        }
        // Puts back plain records, whatever this row deleted or a listing filled in.
        users_->storeUser("00u-a", makeUser("00u-a"), nullptr);
        orgs_->storeOrg("00o-org", makeOrg("00o-org", "acme.example.com"), nullptr);
    }
}

TEST_F(EnrollmentManagerTest, TheOrgRecordStaysWhileAnotherAccountOfTheOrgRemains) {
    // The remaining account reaches its org through a vanity host and the removed one through an enrollment URL:
    // neither text is the org record's host.
    addAccount("00u-a", "00o-org", "acme.example.com", "login.acme.com");
    // The org record exists by now, so it keeps the vanity host given for the first account.
    addAccount("00u-b");
    auto viaURL = makeUser("00u-a");
    viaURL.enrollmentURL = "sso.acme.com/start";
    users_->storeUser("00u-a", viaURL, nullptr);
    auto vanity = makeUser("00u-b");
    vanity.usesVanityOrg = true;
    users_->storeUser("00u-b", vanity, nullptr);
    addAccount("00u-other", "00o-other", "other.example.com");
    const auto manager = makeManager();

    // The account's host text is its enrollment URL, while the org record says acme.example.com. A
    // search for remaining accounts by that text would miss 00u-b and delete an org record still
    // in use.
    ASSERT_EQ(accountOf("00u-a")->orgHost(), "sso.acme.com/start");
    manager->removeAccountFromDevice(accountOf("00u-a"));
    EXPECT_TRUE(orgs_->getOrg("00o-org"));
    // The accounts left are 00u-b, which shares the org, and 00u-other, which belongs to another
    // one.
    ASSERT_EQ(manager->getAccounts().size(), 2u);
    EXPECT_TRUE(accountOf("00u-b"));

    // With 00u-b gone no account refers to 00o-org, so its record goes too, while the record of
    // 00o-other is not touched.
    manager->removeAccountFromDevice(accountOf("00u-b"));
    EXPECT_FALSE(orgs_->getOrg("00o-org"));  // the org's last account
    EXPECT_FALSE(users_->getUser("00u-b"));
    EXPECT_TRUE(orgs_->getOrg("00o-other"));
}

TEST_F(EnrollmentManagerTest, RemovingFromTheDeviceClearsTheOrgsDefaultAccountWhenItNoLongerHolds) {
    // With two accounts one remains after the removal, and the default is cleared whichever
    // account it named. With three, two remain, and it is cleared only when it named the removed
    // one. So default 00u-1 is cleared when going from two to one and kept when going from three
    // to two.
    const struct {
        const char* name;
        int accounts;
        std::optional<std::string> defaultAccount;
        bool cleared;
    } cases[] = {
        {"one of two, default the removed", 2, "00u-0", true},
        {"one of two, default the other", 2, "00u-1", true},
        {"one of three, default the removed", 3, "00u-0", true},
        {"one of three, default another", 3, "00u-1", false},
        {"one of three, no default", 3, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Starts the row with no enrollments and no org record, so accounts and a default left by
        // the row before do not count in this one.
        facade_->enrollments.clear();
        orgs_->deleteOrg("00o-org");
        for (int i = 0; i < c.accounts; ++i) addAccount("00u-" + std::to_string(i));
        // The record is a copy, so the default takes effect only when it is stored again, which
        // has to happen before the removal.
        auto org = *orgs_->getOrg("00o-org");
        org.defaultAccountUserId = c.defaultAccount;
        orgs_->storeOrg("00o-org", org, nullptr);

        makeManager()->removeAccountFromDevice(accountOf("00u-0"));

        EXPECT_FALSE(users_->getUser("00u-0")) << c.name;
        // At least one other account remains in each row, so the org record must have survived
        // before its default can be read.
        ASSERT_TRUE(orgs_->getOrg("00o-org")) << c.name;
        EXPECT_EQ(orgs_->getOrg("00o-org")->defaultAccountUserId,
                  c.cleared ? std::nullopt : c.defaultAccount) << c.name;
    }
    // Nothing is removed when the device has no enrollment of the account.
    addAccount("00u-9");
    // The account object is obtained before the list is cleared. The removal then finds no
    // enrollment on the device and leaves the user record in place.
    const auto account = accountOf("00u-9");
    facade_->enrollments.clear();
    makeManager()->removeAccountFromDevice(account);
    EXPECT_TRUE(users_->getUser("00u-9"));
}

TEST_F(EnrollmentManagerTest, TheMainQueuesReadAndRemovalWorkElsewhereAndAnswerOnceOnTheMainQueue) {
    addAccount("00u-a");
    addAccount("00u-b");
    const auto manager = makeManager();
    // Looked up before the removal is queued, since afterwards the listing would not have it.
    const auto removed = accountOf("00u-a");
    std::vector<std::string> answers;

    // The read is queued before the removal and has to report both accounts. A count of 1 would
    // mean that the removal had overtaken it.
    manager->readAccounts([&](std::vector<std::shared_ptr<VelkAccount>> accounts) {
        EXPECT_TRUE(platform::MainQueue::isMainThread());
        answers.push_back("read " + std::to_string(accounts.size()));
    });
    manager->removeAccount(removed, [&] {
        EXPECT_TRUE(platform::MainQueue::isMainThread());
        answers.push_back("removed");
    });

    // Both run in order while the main queue runs nothing; their answers wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the store and does not pump the run loop, so the removal is seen to finish without the
    // main queue's help. The deadline turns a removal that never comes into a failed check instead
    // of a test that hangs.
    while (users_->getUser("00u-a") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(users_->getUser("00u-a"));
    // The removal is done by now, but both answers are still waiting in the main queue.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(runLoop_->runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
    // Runs whatever else is queued, so a second answer to either call would show up in the
    // comparison below.
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"read 2", "removed"}));
    EXPECT_EQ(manager->getAccounts().size(), 1u);
}

// The account-information road.

class AccountInfoRoadTest : public EnrollmentManagerTest {
protected:
    // Kept on the heap because the callbacks hold its address. Moving the unique_ptr out of fetch
    // does not move the object itself.
    struct Road {
        EnrollmentOutcome outcome;
        // Has a value only after a success, and then holds what the success callback received, in
        // the order of its parameters.
        std::optional<std::tuple<std::string, std::string, bool, std::string, platform::Bytes, UserInfo>> info;
    };

    void SetUp() override {
        // Comes first because the base fixture installs the executor. The document and the sign-in
        // below then let a fetch of acme.example.com succeed, so a test changes only the part it
        // is about.
        EnrollmentManagerTest::SetUp();
        metadata_->documents["https://acme.example.com"] =
            ScriptedMetadata::document("00o-org", "https://acme.example.com");
        signInAs("00u-new");
    }

    // Writes to the current oidc_, so a test that replaces that double has to call this again
    // before it fetches.
    void signInAs(const std::string& userId, const std::string& orgId = "00o-org") {
        oidc_->signedIn = ScriptedOidc::SignedIn{"token-1", UserInfo{"New", "new@acme.com", orgId, userId}};
    }

    // Starts a fetch on a new manager, waits for the final answer and returns everything that was
    // called. The hint and the missing context are the same for each call.
    std::unique_ptr<Road> fetch(const std::string& entered, EnrollmentOptions options = EnrollmentOptions::NONE) {
        auto road = std::make_unique<Road>();
        auto* raw = road.get();
        makeManager()->fetchAccountInfo(
            *platform::Url::parse(entered), raw->outcome.failure(), std::string("hint@acme.com"), nullptr, options,
            [raw](platform::Url orgURL, platform::Url vanityURL, bool usesVanity, std::string token,
                  platform::Bytes logo, UserInfo userInfo) {
                raw->outcome.calls.push_back("success");
                raw->info.emplace(orgURL.string(), vanityURL.string(), usesVanity, token, logo, userInfo);
            },
            raw->outcome.named("progress"));
        // The road reads the stores on the manager's accounts queue between its main-queue steps.
        (void)runLoop_->runUntil(
            [raw] {
                // "progress" is only a step on the way, so the wait ends at the first call of
                // another kind. If none comes within ten seconds, the road is returned as it
                // stands and the test's comparison fails.
                return std::any_of(raw->outcome.calls.begin(), raw->outcome.calls.end(),
                                   [](const std::string& call) { return call != "progress"; });
            },
            std::chrono::seconds(10));
        // Lets a late second answer arrive, so that it shows in the recorded calls.
        drain();
        return road;
    }
};

TEST_F(AccountInfoRoadTest, TheOrgsDocumentDecidesBeforeTheBrowserOpens) {
    // A document that is missing, has another pipeline or lacks the organization link stops the
    // fetch before any "progress", and so does a logo that cannot be loaded. The last row shows
    // that the pipeline's name is accepted in capitals too.
    const struct {
        const char* name;
        std::optional<platform::json::Json> document;
        std::optional<platform::Bytes> logo;
        std::vector<std::string> calls;
    } cases[] = {
        {"no document", std::nullopt, tinyPng(), {"failure URL_PARSE_ERROR"}},
        {"no pipeline", ScriptedMetadata::document("00o-org", "https://acme.example.com", std::nullopt, std::nullopt),
         tinyPng(), {"failure KPZ_PIPELINE_NOT_ENABLED"}},
        {"classic", ScriptedMetadata::document("00o-org", "https://acme.example.com", std::nullopt, "classic"),
         tinyPng(), {"failure KPZ_PIPELINE_NOT_ENABLED"}},
        {"no organization link", platform::json::Json{{"id", "00o-org"}, {"pipeline", "kpz"}}, tinyPng(),
         {"failure DATA_DECODE_ERROR"}},
        {"no logo", ScriptedMetadata::document("00o-org", "https://acme.example.com"), std::nullopt,
         {"failure URL_PARSE_ERROR"}},
        {"KPZ", ScriptedMetadata::document("00o-org", "https://acme.example.com", std::nullopt, "KPZ"), tinyPng(),
         {"progress", "success"}},
    };
    for (const auto& c : cases) {
        // Removes the document that SetUp put there, so the first row really finds none.
        metadata_->documents.clear();
        if (c.document) metadata_->documents["https://acme.example.com"] = *c.document;
        // Set before fetch, because the manager made there takes the logo's answer with it.
        logoAnswer_ = c.logo;
        oidc_ = std::make_shared<ScriptedOidc>();
        signInAs("00u-new");

        const auto road = fetch("https://acme.example.com");

        EXPECT_EQ(road->outcome.calls, c.calls) << c.name;
        EXPECT_EQ(oidc_->browserSignIns, c.calls.back() == "success" ? 1 : 0) << c.name;
    }
}

TEST_F(AccountInfoRoadTest, TheBrowserSignsInAtTheVanityURLOnlyWhenThatURLVouchesForTheOrg) {
    // Both URLs serve the same id and the same organization link. This agreement is what lets the
    // sign-in move from the org's own URL to the vanity one.
    metadata_->documents["https://acme.example.com"] =
        ScriptedMetadata::document("00o-org", "https://acme.example.com", "https://login.acme.com");
    metadata_->documents["https://login.acme.com"] =
        ScriptedMetadata::document("00o-org", "https://acme.example.com", "https://login.acme.com");
    auto road = fetch("https://acme.example.com");
    ASSERT_EQ(road->outcome.calls, (std::vector<std::string>{"progress", "success"}));
    ASSERT_EQ(oidc_->initializations.size(), 1u);
    // The browser goes to the vanity URL, and the hint given by the caller is passed on as it was.
    EXPECT_EQ(oidc_->initializations[0].url, "https://login.acme.com");
    EXPECT_EQ(oidc_->initializations[0].loginHint, "hint@acme.com");
    // The success callback gets the organization's URL and the vanity URL apart, with the flag
    // true because they differ.
    EXPECT_EQ(road->info, std::make_tuple(std::string("https://acme.example.com"), std::string("https://login.acme.com"),
                                          true, std::string("token-1"), tinyPng(),
                                          UserInfo{"New", "new@acme.com", "00o-org", "00u-new"}));
    // The logo is asked for once, at the organization's own URL and not at the vanity one.
    EXPECT_EQ(logo_->requested, std::vector<std::string>{"https://acme.example.com"});

    // A look-alike names the real org as its alternate and itself as the organization: the real org's document
    // does not name the look-alike, so the user never signs in to hand it a token.
    const struct {
        const char* name;
        // What the alternate URL itself serves. In the second row the id agrees with the first
        // document but the organization link does not, so an equal id alone is not enough.
        std::optional<platform::json::Json> atSignIn;
    } lookAlikes[] = {
        {"another org's document", ScriptedMetadata::document("00o-real", "https://real.example.com")},
        {"the same id, another organization link",
         ScriptedMetadata::document("00o-fake", "https://real.example.com")},
        {"no document", std::nullopt},
    };
    for (const auto& c : lookAlikes) {
        oidc_ = std::make_shared<ScriptedOidc>();
        metadata_->documents.clear();
        metadata_->documents["https://acme-login.example.com"] =
            ScriptedMetadata::document("00o-fake", "https://acme-login.example.com", "https://real.example.com");
        if (c.atSignIn) metadata_->documents["https://real.example.com"] = *c.atSignIn;

        road = fetch("https://acme-login.example.com");

        EXPECT_EQ(road->outcome.calls, std::vector<std::string>{"failure URL_PARSE_ERROR"}) << c.name;
        // The failure comes before OIDC is set up, so no sign-in page is opened at the alternate
        // URL.
        EXPECT_TRUE(oidc_->initializations.empty()) << c.name;
    }

    // An alternate equal to the typed URL needs no second look.
    metadata_->documents.clear();
    // Forgets the requests of the earlier fetches, so the list checked at the end belongs to this
    // one alone.
    metadata_->requested.clear();
    metadata_->documents["https://login.acme.com"] =
        ScriptedMetadata::document("00o-org", "https://acme.example.com", "https://login.acme.com");
    oidc_ = std::make_shared<ScriptedOidc>();
    signInAs("00u-new");
    road = fetch("https://login.acme.com");
    EXPECT_EQ(road->outcome.calls, (std::vector<std::string>{"progress", "success"}));
    // The typed URL is already the alternate, so its one document decides. The organization's URL
    // in it is not fetched.
    EXPECT_EQ(metadata_->requested, std::vector<std::string>{"https://login.acme.com"});
}

TEST_F(AccountInfoRoadTest, AFailedOIDCSetUpReportsOnlyTheFailure) {
    // SetUp has already scripted a sign-in, but the failed set-up comes first and the browser
    // double is never asked.
    oidc_->failInitialization = true;
    const auto road = fetch("https://acme.example.com");
    EXPECT_EQ(road->outcome.calls, std::vector<std::string>{"failure OIDC_SDK_CANNOT_INITIALIZE"});
    EXPECT_EQ(oidc_->browserSignIns, 0);
}

TEST_F(AccountInfoRoadTest, ASignInFailureIsPassedOnUnchanged) {
    // The double checks the error before the sign-in scripted by SetUp, so this is the answer the
    // manager gets.
    oidc_->signInError = EnrollmentError(Kind::OIDC_USER_CANCELLED);
    const auto road = fetch("https://acme.example.com");
    EXPECT_EQ(road->outcome.calls, (std::vector<std::string>{"progress", "failure OIDC_USER_CANCELLED"}));
}

TEST_F(AccountInfoRoadTest, AUserWithAnAccountInAnyOrgIsADuplicateUnlessReenrolling) {
    // The account belongs to another org than the one being added, so a match on the user id alone
    // makes it a duplicate. The user is known only after the sign-in, which is why "progress"
    // comes before the failure.
    addAccount("00u-dup", "00o-elsewhere", "elsewhere.example.com");
    signInAs("00u-dup");
    EXPECT_EQ(fetch("https://acme.example.com")->outcome.calls,
              (std::vector<std::string>{"progress", "failure DUPLICATE_USER"}));
    // The same user and the same stored account now succeed, so the option alone makes the
    // difference.
    EXPECT_EQ(fetch("https://acme.example.com", EnrollmentOptions::REENROLL)->outcome.calls,
              (std::vector<std::string>{"progress", "success"}));
}

TEST_F(AccountInfoRoadTest, ASecondUserOfAnOrgIsAskedToSignInAfreshAndCounted) {
    // Runs one fetch with new doubles and returns whether a fresh sign-in was asked for and which
    // events were sent. It enrolls nothing, so the number of accounts changes only through the
    // addAccount calls between the runs.
    const auto adding = [&] {
        metrics_ = std::make_shared<RecordingMetrics>();
        oidc_ = std::make_shared<ScriptedOidc>();
        signInAs("00u-new");
        EXPECT_EQ(fetch("https://acme.example.com")->outcome.calls,
                  (std::vector<std::string>{"progress", "success"}));
        std::vector<std::string> names;
        for (const auto& event : metrics_->events()) names.push_back(event.name);
        return std::make_pair(oidc_->initializations.at(0).needReAuth, names);
    };
    EXPECT_EQ(adding(), std::make_pair(false, std::vector<std::string>{}));  // the org's first account
    // With one account in the org the sign-in must be fresh and the event is sent. With two it
    // must still be fresh but no event follows, so the event marks only the step from one account
    // to two.
    addAccount("00u-1");
    EXPECT_EQ(adding(), std::make_pair(true, std::vector<std::string>{"userAddingMultipleAccounts"}));
    addAccount("00u-2");
    EXPECT_EQ(adding(), std::make_pair(true, std::vector<std::string>{}));
}

// Enrolling.

TEST_F(EnrollmentManagerTest, AnEnrollmentStoresTheUserAndTheOrgsFirstRecord) {
    // The org, vanity and enrollment URLs all differ, so a value stored in the wrong field would
    // show in the checks below.
    EnrollmentParameters parameters{*platform::Url::parse("https://acme.example.com"),
                                    *platform::Url::parse("http://login.acme.com"),
                                    true,
                                    tinyPng(),
                                    "token-1",
                                    UserInfo{"Ada", "ada@acme.com", "00o-org", "00u-a"},
                                    true,
                                    "00u-a",
                                    velk::sdk::UserVerificationPolicySetting::Kind::required,
                                    *platform::Url::parse("https://sso.acme.com/start")};
    facade_->enrollAnswers.push_back(Answer::success(makeEnrollment("00u-a")));
    // A lower bound for the fetch time stored with the verification setting, which has to be at or
    // after this moment.
    const auto before = platform::Date::now();
    std::shared_ptr<VelkAccount> account;
    makeManager()->enroll(parameters, [&](std::shared_ptr<VelkAccount> added) { account = added; },
                          [](EnrollmentError) { FAIL(); });
    // The scripted SDK answered at once; the manager's answer waits for the main queue's turn.
    EXPECT_FALSE(account);
    drain();

    // The SDK is called with the organization's URL and not the vanity one. The "uv" at the end
    // shows that user verification was asked for.
    EXPECT_EQ(facade_->calls, std::vector<std::string>{"enroll https://acme.example.com token-1 uv"});
    ASSERT_TRUE(account);
    const auto user = *users_->getUser("00u-a");
    EXPECT_EQ(user.userName, "Ada");
    EXPECT_EQ(user.userEmail, "ada@acme.com");
    EXPECT_TRUE(user.usesVanityOrg);
    EXPECT_EQ(user.enrollmentURL, "sso.acme.com/start");
    EXPECT_EQ(user.currentWarningSigns, std::vector<WarningSign>{});
    const auto org = *orgs_->getOrg("00o-org");
    EXPECT_EQ(org.orgHost, "acme.example.com");
    EXPECT_EQ(org.vanityOrgHost, "http://login.acme.com");
    EXPECT_EQ(org.orgLogo, tinyPng());
    EXPECT_EQ(org.uvSetting, velk::sdk::UserVerificationPolicySetting(velk::sdk::UserVerificationPolicySetting::Kind::required));
    ASSERT_TRUE(org.uvSettingLastFetchTime);
    EXPECT_GE(org.uvSettingLastFetchTime->timeIntervalSinceReferenceDate(), before.timeIntervalSinceReferenceDate());
    // An account with an enrollment URL gives that text as its host, in place of the org record's
    // acme.example.com.
    EXPECT_EQ(account->orgHost(), "sso.acme.com/start");

    // A second account of the org leaves the org record alone; no enrollment URL is stored as the empty text.
    parameters.orgURL = *platform::Url::parse("https://changed.example.com");
    parameters.orgLogo = {};
    parameters.userId = "";
    parameters.enrollmentURL.reset();
    // A different user in the same org, so a second user record is written while the org record is
    // already there.
    facade_->enrollAnswers.push_back(Answer::success(makeEnrollment("00u-b")));
    makeManager()->enroll(parameters, [&](std::shared_ptr<VelkAccount> added) { account = added; },
                          [](EnrollmentError) { FAIL(); });
    drain();
    // Compares the whole record, so neither the changed URL nor the emptied logo may have reached
    // it.
    EXPECT_EQ(*orgs_->getOrg("00o-org"), org);
    EXPECT_EQ(users_->getUser("00u-b")->enrollmentURL, "");
}

TEST_F(EnrollmentManagerTest, AFailedEnrollmentStoresNothing) {
    // The second row is an answer with neither an error nor an enrollment. In the third the SDK
    // enrolled 00u-b while the parameters expected 00u-a, and the operation fails although the SDK
    // succeeded.
    const struct {
        const char* name;
        Answer answer;
        std::string expectedUser;
        Kind expected;
    } cases[] = {
        {"SDK error", Answer::failure(DeviceAuthenticatorError::noVerificationMethodsToEnroll()), "",
         Kind::ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS},
        {"neither", Answer::success(nullptr), "", Kind::GENERIC_ENROLLMENT_ERROR},
        {"another user", Answer::success(makeEnrollment("00u-b")), "00u-a", Kind::UV_UPDATE_WITH_WRONG_USER},
    };
    for (const auto& c : cases) {
        facade_->enrollAnswers.push_back(c.answer);
        EnrollmentParameters parameters{*platform::Url::parse("https://acme.example.com"),
                                        *platform::Url::parse("https://acme.example.com"),
                                        false, {}, "token-1", UserInfo{}, false, c.expectedUser, std::nullopt,
                                        std::nullopt};
        EnrollmentOutcome outcome;
        makeManager()->enroll(parameters, [&](auto) { outcome.calls.push_back("success"); }, outcome.failure());
        // A failure waits for the main queue just as a success does, even though the scripted SDK
        // has already answered.
        EXPECT_TRUE(outcome.calls.empty()) << c.name;
        drain();
        EXPECT_EQ(outcome.calls, std::vector<std::string>{std::string("failure ") + toString(c.expected)}) << c.name;
        // addAccount is not used in this test, so a record found here could only have come from
        // the failed enrollment.
        EXPECT_FALSE(orgs_->getOrg("00o-org")) << c.name;
        EXPECT_FALSE(users_->getUser("00u-b")) << c.name;
    }
}

// Lifetime.

// The owner lets the manager go while an operation waits on the SDK or the browser: the manager goes at once, and
// when the answer comes the caller hears once that the operation was called off, and nothing is stored or removed.
TEST_F(EnrollmentManagerTest, AnOperationInFlightLetsTheManagerGoWithItsOwnerAndAnswersOnce) {
    using Enrollment = EnrollmentManager::Enrollment;
    // The sign-in that the waiting browser later returns. It is the right user for enabling, so
    // only the manager's absence can stop that operation.
    const UserInfo ada{"Ada", "ada@acme.com", "00o-org", "00u-a"};
    // Enrolls 00u-b, who has no record yet, so a record stored after the manager has gone would be
    // noticed.
    const auto newUser = EnrollmentParameters{*platform::Url::parse("https://acme.example.com"),
                                              *platform::Url::parse("https://acme.example.com"),
                                              false, {}, "token-1", UserInfo{"Bo", "bo@acme.com", "00o-org", "00u-b"},
                                              false, "00u-b", std::nullopt, std::nullopt};
    // Each row starts one operation and names the calls expected by the end. A call made before
    // the wait, such as "view" or "progress", stays in the list. The operations called off end as
    // a cancelled sign-in, except the deletion, which has a cancel callback of its own.
    const struct {
        const char* name;
        bool holdSDK;  // else the browser sign-in waits
        std::function<void(EnrollmentManager&, EnrollmentOutcome&, const Enrollment&)> start;
        std::vector<std::string> calls;
    } cases[] = {
        {"enrolling", true,
         [&](EnrollmentManager& manager, EnrollmentOutcome& outcome, const Enrollment&) {
             manager.enroll(newUser, [&outcome](auto) { outcome.calls.push_back("success"); }, outcome.failure());
         },
         {"failure OIDC_USER_CANCELLED"}},
        {"the account information's sign-in", false,
         [](EnrollmentManager& manager, EnrollmentOutcome& outcome, const Enrollment&) {
             manager.fetchAccountInfo(
                 *platform::Url::parse("https://acme.example.com"), outcome.failure(), std::nullopt, nullptr,
                 EnrollmentOptions::NONE, [&outcome](auto...) { outcome.calls.push_back("success"); },
                 outcome.named("progress"));
         },
         {"progress", "failure OIDC_USER_CANCELLED"}},
        {"enabling", false,
         [](EnrollmentManager& manager, EnrollmentOutcome& outcome, const Enrollment& enrollment) {
             manager.enableUserVerificationForEnrollment("ada@acme.com", EnrollmentOptions::ENABLING_UV_FLOW,
                                                         enrollment, nullptr,
                                                         [&outcome](auto) { outcome.calls.push_back("success"); },
                                                         outcome.failure(), outcome.named("view"));
         },
         {"view", "failure OIDC_USER_CANCELLED"}},
        {"disabling", true,
         [](EnrollmentManager& manager, EnrollmentOutcome& outcome, const Enrollment& enrollment) {
             manager.disableUserVerificationForEnrollment("ada@acme.com", EnrollmentOptions::DISABLING_UV_FLOW,
                                                          enrollment, nullptr, outcome.named("success"),
                                                          outcome.failure(), outcome.named("view"));
         },
         {"failure OIDC_USER_CANCELLED"}},
        {"deleting", true,
         [this](EnrollmentManager& manager, EnrollmentOutcome& outcome, const Enrollment&) {
             // accountOf lists through a manager of the fixture, which stays alive. The manager
             // whose lifetime is tested only receives the account.
             manager.deleteEnrollmentForAccount(accountOf("00u-a"), nullptr, outcome.named("success"),
                                                outcome.onError(), outcome.named("cancel"), outcome.named("view"));
         },
         {"cancel"}},
    };
    metadata_->documents["https://acme.example.com"] =
        ScriptedMetadata::document("00o-org", "https://acme.example.com");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        facade_ = std::make_shared<ScriptedFacade>();
        oidc_ = std::make_shared<ScriptedOidc>();
        const auto enrollment = addAccount("00u-a");
        // Has to be set before the operation starts, because the facade decides at the call
        // whether to answer or to hold.
        facade_->holdAnswers = c.holdSDK;
        // Each answer would finish its operation: the SDK enrolls, updates or deletes, the user signs in as Ada.
        facade_->enrollAnswers.push_back(Answer::success(makeEnrollment("00u-b")));
        facade_->updateAnswers.push_back(Answer::success(makeEnrollment("00u-a")));
        facade_->deleteAnswers.push_back(ScriptedFacade::DeleteAnswer{});
        EnrollmentOutcome outcome;
        // Built here and not with makeManager, because made_ would keep the manager alive and the
        // reset below would not let it go.
        auto manager = std::make_shared<EnrollmentManager>(
            nullptr, nullptr, std::make_shared<FacadeWrapper>(facade_), oidc_, std::make_unique<ScriptedLogo>(),
            metadata_, orgs_, users_,
            EnrollmentManager::Shared{std::make_unique<ForwardingFacade>(facade_), metrics_, log_});
        // Watches the manager without owning it, so expired() tells when the last owner has let
        // go.
        const std::weak_ptr<EnrollmentManager> watch = manager;
        c.start(*manager, outcome, enrollment);
        // The account information's road reads the stores on the manager's accounts queue before the browser opens.
        (void)runLoop_->runUntil([&] { return facade_->held.size() + (oidc_->pendingSuccess ? 1 : 0) == 1; },
                                 std::chrono::seconds(10));
        drain();
        // An answer held by the SDK double or a kept browser callback counts as waiting, and there
        // must be exactly one. With none the operation would already be over, and the steps below
        // would test nothing.
        ASSERT_EQ(facade_->held.size() + (oidc_->pendingSuccess ? 1 : 0), 1u) << "the operation waits";

        // Drops the only strong reference the test holds. A waiting callback that owned the
        // manager would keep watch from expiring.
        manager.reset();
        // A hop of the manager's own that has just handed on its step lets go of it as it returns.
        EXPECT_TRUE(runLoop_->runUntil([&] { return watch.expired(); }, std::chrono::seconds(10)));
        // A copy taken before the late answer, so a further SDK call made after the manager has
        // gone would make the lists differ.
        const auto sdkCalls = facade_->calls;
        if (c.holdSDK) {
            // The held answer lives in the scripted facade, which outlasts the manager. For the
            // deletion it also takes the enrollment off the SDK's list, yet the user record
            // checked below has to stay.
            facade_->held.front()();
        } else {
            // Runs the callback the browser double kept, as if the user had finished signing in
            // after the manager was gone.
            oidc_->pendingSuccess("token-1", ada);
        }
        drain();

        EXPECT_EQ(outcome.calls, c.calls);
        EXPECT_EQ(facade_->calls, sdkCalls) << "nothing more asked of the SDK";
        // The deletion must not have removed this record, the enrollment must not have added the
        // next one, and enabling must not have passed on the signed-in user's details.
        EXPECT_TRUE(users_->getUser("00u-a"));
        EXPECT_FALSE(users_->getUser("00u-b"));
        EXPECT_TRUE(users_->updates.empty());
    }
}

}  // namespace
}  // namespace quarnel
