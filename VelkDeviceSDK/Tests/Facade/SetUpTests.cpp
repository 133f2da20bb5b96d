// The facade's set-up: which storage it builds, what it restores and migrates, what a failure leaves behind,
// the push categories it registers, and what every operation answers before a set-up has succeeded.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using quarnel::testsupport::CallRecorder;
using Kind = DeviceAuthenticatorError::Kind;

// Keeps the order in which the enrollments are handed over, so a comparison with a list of ids
// checks their order as well as their presence.
std::vector<std::string> ids(const std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>>& enrollments) {
    std::vector<std::string> found;
    for (const auto& enrollment : enrollments) found.push_back(enrollment->enrollmentId());
    return found;
}

// Checks kind and message together, since the kind alone would also match other internal errors.
// The ASSERT leaves only this helper: a missing error is recorded under the operation's name, the
// dereferences below are skipped, and the calling test goes on to its next operation.
void expectNotInitialized(const std::optional<DeviceAuthenticatorError>& error, const std::string& operation) {
    ASSERT_TRUE(error) << operation;
    EXPECT_EQ(error->kind(), Kind::internalError) << operation;
    EXPECT_EQ(error->message(), "SDK is not initialized") << operation;
}

class SetUpTest : public FacadeTest {};

// The centre's categories once the set-up's registration has run: the set-up's read is answered before our first
// one, and its write is queued before our second.
platform::NotificationCenter::Categories registeredCategories(platform::NotificationCenter& center) {
    CallRecorder<platform::NotificationCenter::Categories> barrier;
    center.getNotificationCategories(barrier.callback());
    // Waiting here is what orders the two reads. If the second were made before the first was
    // answered, it could be queued ahead of the set-up's write and return the categories as they
    // were before.
    barrier.first();
    CallRecorder<platform::NotificationCenter::Categories> answer;
    center.getNotificationCategories(answer.callback());
    return std::get<0>(answer.first());
}

// The error an operation completes with.
template <class Outcome, class Start>
std::optional<DeviceAuthenticatorError> completionError(Start&& start) {
    auto [outcome] = onlyOutcome<Outcome>(std::forward<Start>(start));
    // Completions come in two shapes. A removal hands over an optional error, which is already the
    // answer, while the others hand over a result whose error has to be taken out. The branch must
    // be decided at compile time because an optional has no ifError().
    if constexpr (std::is_same_v<Outcome, std::optional<DeviceAuthenticatorError>>) {
        return outcome;
    } else {
        // The error is copied out of the result, because the pointer from ifError() refers into a
        // local that ends with this function.
        return outcome.ifError() ? std::optional<DeviceAuthenticatorError>(*outcome.ifError()) : std::nullopt;
    }
}

TEST_F(SetUpTest, EveryOperationBeforeSetUpReportsThatTheSdkIsNotInitialized) {
    using Enrolled = VelkAuthenticator::EnrollmentResult;
    using Deleted = std::optional<DeviceAuthenticatorError>;
    using Policy = VelkAuthenticator::PolicyResult;
    // One enrollment and one set of parameters serve all the calls below. The facade from the
    // fixture is used as constructed, without a call to setUp, which is the state under test.
    const auto enrollment = makeEnrollment(nullptr, {});
    const auto org = *platform::Url::parse("https://o.example");
    const auto parameters = QuarnelEnrollmentParameters::withAccessToken(org, "token", std::nullopt, std::nullopt);

    // The operations that take a completion must report the error through it, and exactly once:
    // onlyOutcome fails the test on a second call. An exception from the call itself would escape
    // the helper and end the test.
    expectNotInitialized(completionError<Enrolled>([&](auto done) { facade_->enroll(*parameters, done); }), "enroll");
    expectNotInitialized(
        completionError<Enrolled>([&](auto done) { facade_->updateEnrollment(enrollment, *parameters, done); }),
        "updateEnrollment");
    expectNotInitialized(completionError<Enrolled>([&](auto done) {
                             facade_->turnOnUserVerification(enrollment, {}, "token", std::nullopt, done);
                         }),
                         "turnOnUserVerification");
    expectNotInitialized(completionError<Enrolled>([&](auto done) {
                             facade_->turnOffUserVerification(enrollment, "token", std::nullopt, done);
                         }),
                         "turnOffUserVerification");
    expectNotInitialized(
        completionError<Deleted>([&](auto done) { facade_->removeEnrollment(enrollment, "token", done); }),
        "removeEnrollment with a token");
    expectNotInitialized(completionError<Deleted>([&](auto done) { facade_->removeEnrollment(enrollment, done); }),
                         "removeEnrollment");
    expectNotInitialized(completionError<Policy>(
                             [&](auto done) { facade_->fetchMetadata(org, "quarnel", "token", std::nullopt, done); }),
                         "fetchMetadata of an org");
    expectNotInitialized(completionError<Policy>([&](auto done) { facade_->fetchMetadata(enrollment, done); }),
                         "fetchMetadata of an enrollment");

    // These operations have no completion, so the same error has to arrive as an exception.
    // thrownBy catches it and gives it back in the form expectNotInitialized takes.
    const auto thrown = [](auto&& body) { return thrownBy<DeviceAuthenticatorError>(body); };
    expectNotInitialized(thrown([&] { facade_->saveEnrollment(enrollment); }), "saveEnrollment");
    expectNotInitialized(thrown([&] { facade_->storedPolicy("00o-org"); }), "storedPolicy");
    expectNotInitialized(thrown([&] { facade_->removeEnrollmentFromDevice(enrollment); }),
                         "removeEnrollmentFromDevice");
    // The plain getters neither throw nor report. Before a set-up they answer with an empty list
    // or null, so a caller can ask them at any time.
    EXPECT_TRUE(facade_->storedEnrollments().empty());
    EXPECT_EQ(facade_->applicationConfig(), nullptr);
    EXPECT_EQ(facade_->authenticatorsManager(), nullptr);
    EXPECT_FALSE(facade_->isInitialized());
}

TEST_F(SetUpTest, WithoutAnyStorageTheGroupsUserDefaultsHoldTheStore) {
    // Kept in a variable so that the check below can compare pointers: the facade must hand back
    // this very configuration object, not an equal one.
    const auto config = makeConfig();
    setUp(nullptr, config);
    EXPECT_TRUE(facade_->isInitialized());
    EXPECT_EQ(facade_->applicationConfig(), config);
    EXPECT_EQ(facade_->storageConfig(), std::nullopt);
    EXPECT_TRUE(facade_->storedEnrollments().empty());

    // A second storage object opened on the same group sees what the set-up wrote, which shows
    // that the data went to the group's user defaults and not merely into the facade's memory.
    VelkSharedUserDefaultsStorage group(platform::AppMetadata::applicationGroup(), logger_);
    EXPECT_EQ(jsonText(group.data(kVersionKey)), "2") << "the new store was brought to the current version";
    // Nothing of the default logger: the application's logger got the set-up's line.
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "Initializing VelkAuthenticator"));
}

TEST_F(SetUpTest, TheApplicationsSharedStorageIsRestoredAndMigrated) {
    auto shared = std::make_shared<MemorySharedStorage>();
    // A migration that ended after its backup was complete and while it rewrote the entries: the next start must
    // put the backup back before it migrates again.
    loadV1Store(*shared);
    // The same entries again under the backup prefix, standing for the finished backup. It has to
    // be loaded in full, because the restored entries come from here.
    loadV1Store(*shared, VelkKeyValueStorageBackupMetadata::kBackupPrefix);
    // Damages only the live copy of one entry: a lone brace is not valid JSON. The id e1 can then
    // be read later only if the backup's copy was put back over it before the migration ran.
    shared->setData(platform::bytesFromString("{"), "o1_u1");
    // The marker and the completed flag go together: the first tells of a migration that was
    // begun, the second that its backup can be relied on for restoring.
    shared->setData(platform::bytesFromString("2"), VelkKeyValueStorageManager::kMigrationMarkerKey);
    shared->setData(platform::bytesFromString("true"), VelkKeyValueStorageManager::kBackupCompletedKey);

    setUp(shared);

    EXPECT_EQ(jsonText(shared->data(kVersionKey)), "2");
    EXPECT_EQ(jsonOf(shared->data("o1_u1"))["authenticatorData"]["id"], "e1") << "restored from the backup";
    EXPECT_EQ(jsonOf(shared->data("DeviceEnrollment_o1"))["orgId"], "o1") << "migrated to the second layout";
    // Marker and backup must both be gone once the migration succeeds, otherwise the next start
    // would take the store for an interrupted one and put the old layout back.
    EXPECT_FALSE(shared->data(VelkKeyValueStorageManager::kMigrationMarkerKey));
    EXPECT_TRUE(shared->keys(VelkKeyValueStorageBackupMetadata::kBackupPrefix).empty());
    // The list is compared in order, and that order is not the one of the ids. A change to how the
    // store lists its entries shows up here.
    EXPECT_EQ(ids(facade_->storedEnrollments()), (std::vector<std::string>{"e2", "e1", "e3"}));

    VelkSharedUserDefaultsStorage group(platform::AppMetadata::applicationGroup(), logger_);
    EXPECT_FALSE(group.data(kVersionKey)) << "the group's suite is not touched";
}

TEST_F(SetUpTest, AFailedSetUpChangesNothingAndASecondOneReplacesTheManager) {
    // Failing before any set-up leaves the facade empty.
    auto unreadable = std::make_shared<MemorySharedStorage>();
    // A stored version of -1 makes the set-up throw. The same store is used again further down,
    // once the facade is working, to compare a failure from an empty state with one from a running
    // state.
    unreadable->setData(platform::bytesFromString("-1"), kVersionKey);
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { setUp(unreadable); }));
    EXPECT_FALSE(facade_->isInitialized());
    EXPECT_EQ(facade_->authenticatorsManager(), nullptr);

    setUp(std::make_shared<MemorySharedStorage>());
    const auto first = facade_->authenticatorsManager();
    ASSERT_NE(first, nullptr);

    // The failing set-up now meets a facade that already works. It has to stay initialized with
    // the manager it had, so the new manager may replace the old one only after everything that
    // can throw has passed.
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { setUp(unreadable); }));
    EXPECT_TRUE(facade_->isInitialized());
    EXPECT_EQ(facade_->authenticatorsManager(), first);

    setUp(std::make_shared<MemorySharedStorage>());
    EXPECT_TRUE(facade_->isInitialized());
    EXPECT_NE(facade_->authenticatorsManager(), first);
    // The failed set-ups did not log the configuration branch's line.
    EXPECT_FALSE(logger_->contains(VelkLoggerLogLevel::error, "Initialize VelkAuthenticator failed"));
}

TEST_F(SetUpTest, AStorageConfigurationThatForbidsMigrationsRefusesAStoreThatNeedsOne) {
    auto shared = std::make_shared<MemorySharedStorage>();
    loadV1Store(*shared);
    // Both configurations lie over the same store and differ only in whether migration is allowed,
    // so the permitted set-up later starts from exactly what the refused one left.
    const auto configuration = [&](bool allowsMigration) {
        return VelkSharedStorageManagerConfig(VelkStorageOption::userDefaults(), VelkStorageOption::userDefaults(),
                                              std::nullopt, platform::AppMetadata::applicationGroup(), std::nullopt,
                                              allowsMigration, shared);
    };

    // A working set-up comes first, to give the refused one a manager that it must leave in place.
    setUp(std::make_shared<MemorySharedStorage>());
    const auto before = facade_->authenticatorsManager();
    // On this branch the storage error itself comes out, not the DeviceAuthenticatorError that a
    // failing set-up without a configuration throws, and it is logged before it reaches the
    // caller.
    const auto refused = thrownBy<QuarnelStorageError>(
        [&] { facade_->setUp(makeConfig(), "quarnel", nullptr, nullptr, configuration(false), logger_); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), QuarnelStorageError::Kind::sdkUninitializedDueToStorageMigrationsNotAllowed);
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Initialize VelkAuthenticator failed",
                                  "Error: sdkUninitializedDueToStorageMigrationsNotAllowed"));
    EXPECT_EQ(facade_->authenticatorsManager(), before);
    // The first set-up had no storage configuration, so a value here would mean that the refused
    // one had been kept.
    EXPECT_EQ(facade_->storageConfig(), std::nullopt);
    // The first layout has no version entry, so its absence shows that the store is still in the
    // old form.
    EXPECT_FALSE(shared->data(kVersionKey)) << "nothing was migrated";

    facade_->setUp(makeConfig(), "quarnel", nullptr, nullptr, configuration(true), logger_);
    EXPECT_EQ(jsonText(shared->data(kVersionKey)), "2");
    ASSERT_TRUE(facade_->storageConfig());
    EXPECT_TRUE(facade_->storageConfig()->allowsMigration);
    EXPECT_EQ(ids(facade_->storedEnrollments()), (std::vector<std::string>{"e2", "e1", "e3"}));
}

TEST_F(SetUpTest, PushCategoriesAreRegisteredOnlyForTheTitlesGiven) {
    using Settings = ApplicationConfig::PushSettings;
    using platform::NotificationAction;
    const platform::NotificationCategory approveDeny{
        "VELK_PUSH_CHALLENGE",
        {{"APPROVE_BUTTON", "Yes", NotificationAction::authenticationRequired},
         {"DENY_BUTTON", "No", NotificationAction::authenticationRequired}},
        {},
        0};
    // The settings' titles become the button titles, while the identifiers are fixed. An
    // application's response handler depends on these identifiers, so a changed one must fail the
    // comparison.
    const platform::NotificationCategory review{
        "VELK_PUSH_UV_CHALLENGE", {{"REVIEW_BUTTON", "Review", NotificationAction::foreground}}, {}, 0};
    const platform::NotificationCategory unrelated{"OTHER", {}, {}, 0};

    struct Case {
        const char* name;
        Settings settings;
        std::vector<platform::NotificationCategory> expected;  // after the centre held `unrelated` and `review`
    };
    // Approve and deny count only as a pair: "Yes" without a deny title adds nothing. The centre
    // already holds the review category, so registering it again must not duplicate it, and
    // categories of the application's own must survive. With all titles, only the approve and deny
    // category is new, and it comes last.
    const std::vector<Case> cases = {
        {"no titles", {}, {unrelated, review}},
        {"approve without deny",
         {Settings::APSEnvironment::production, "Yes", std::nullopt, std::nullopt},
         {unrelated, review}},
        {"review only",
         {Settings::APSEnvironment::production, std::nullopt, std::nullopt, "Review"},
         {unrelated, review}},
        {"all titles", {Settings::APSEnvironment::production, "Yes", "No", "Review"}, {unrelated, review, approveDeny}},
    };
    for (const auto& testCase : cases) {
        // Each case gets its own centre and facade, so neither the categories nor the request
        // count carry over from the case before.
        notifications_ = std::make_shared<CountingNotificationCenter>();
        notifications_->setNotificationCategories({unrelated, review});
        facade_ = std::make_shared<VelkAuthenticator>(notifications_);
        auto config = makeConfig();
        config->setPushSettings(testCase.settings);
        setUp(std::make_shared<MemorySharedStorage>(), config);

        // This has to come before the count is checked, since it both waits for the set-up's
        // registration and makes the two reads that the count includes.
        EXPECT_EQ(registeredCategories(*notifications_), testCase.expected) << testCase.name;
        // Mirrors the rule for registering: the review title suffices alone, the other two only
        // together. "Yes" alone gives false and 2 reads, "Review" alone gives true and 3.
        const bool anyTitle = testCase.settings.userVerificationActionTitle ||
                              (testCase.settings.approveActionTitle && testCase.settings.denyActionTitle);
        // Our own two reads, and the set-up's only when it has a category to add.
        EXPECT_EQ(notifications_->requests.load(), anyTitle ? 3 : 2) << testCase.name;
    }

    // Into an empty centre, only the review category.
    notifications_ = std::make_shared<CountingNotificationCenter>();
    // The facade takes its centre at construction, so a new centre needs a new facade. In the
    // table the review category was there beforehand; here it can only come from the set-up.
    facade_ = std::make_shared<VelkAuthenticator>(notifications_);
    auto config = makeConfig();
    config->setPushSettings({Settings::APSEnvironment::production, std::nullopt, std::nullopt, "Review"});
    setUp(std::make_shared<MemorySharedStorage>(), config);
    EXPECT_EQ(registeredCategories(*notifications_), (std::vector<platform::NotificationCategory>{review}));
}

}  // namespace
}  // namespace velk::sdk
