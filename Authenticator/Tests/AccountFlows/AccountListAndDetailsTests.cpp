/*
 * Checks the account details flow and the account list flow from the screen's side. Once a flow
 * has started, its view model is taken out of the recorded screen and sent actions as the view
 * would send them; the test then reads what changed in the stores, the stack, the banners or the
 * sub-flows. Sub-flows come from hooks on the fake coordinator provider, so a hook must be set
 * before the action that needs it. Each flow is also released early in one test, to show that a
 * view model outliving it starts nothing.
 */
#include <gtest/gtest.h>

#include "AccountFlowFakes.h"
#include "Authenticator/Tests/UI/AccountScreensFakes.h"
#include "Authenticator/Tests/UI/DeviceHealthFakes.h"
#include "Authenticator/Tests/UI/SettingsFakes.h"

#include "Authenticator/Coordinators/AccountListFlowCoordinator.h"
#include "Authenticator/Coordinators/ViewAccountFlowCoordinator.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/View/Accounts/AccountsListViewModel.h"

namespace quarnel::flowtest {
namespace {

using Names = std::vector<std::string>;

// A sub-flow that keeps the completion it was started with.
class StartedFlow : public UpdateUVCoordinatorProtocol, public RemoveAccountCoordinatorProtocol {
public:
    // One override serves both protocols, so the same class can stand for an update or a removal.
    // The completion may be empty, which the removal test checks for.
    void start(FlowCompletion given) override {
        ++starts;
        completion = std::move(given);
    }
    int starts = 0;
    FlowCompletion completion;
};

class StartedViewFlow : public ViewAccountFlowCoordinatorProtocol {
public:
    void start() override { ++starts; }
    int starts = 0;
};

class AccountDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        screens->pushScreen("AccountsListView", {}, {});
        // Stored before the flow is made, so that the item given to the flow and the records in
        // storage start out equal.
        stored = storeAccount(*orgs, *users, "00oA", "userA");
        flow = std::make_shared<ViewAccountFlowCoordinator>(
            ViewAccountFlowCoordinator::Services{window, std::make_shared<FixedTouchID>(), users, orgs, accountList,
                                                 coordinators, screens},
            AccountListItem{stored.account, 2, stored.org, stored.user, makeEnrollment("userA", "00oA")});
        flow->start();
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a
        // null details.
        ASSERT_EQ(screens->presentedName(), "AccountDetailView");
        // std::any_cast needs the exact type that was stored: a shared_ptr to the protocol, not to
        // the class behind it.
        details = screens->presented()->model<std::shared_ptr<AccountDetailViewModelProtocol>>();
        details->setOnRefresh([this] { ++refreshes; });
    }

    std::shared_ptr<uitest::RecordingScreenPresenter> screens = std::make_shared<uitest::RecordingScreenPresenter>();
    std::shared_ptr<RecordingMainWindow> window = std::make_shared<RecordingMainWindow>(screens);
    std::shared_ptr<InMemoryOrgStorage> orgs = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<UserRecords> users = std::make_shared<UserRecords>();
    std::shared_ptr<CountingAccountList> accountList = std::make_shared<CountingAccountList>();
    std::shared_ptr<testing::FakeCoordinatorProvider> coordinators = std::make_shared<testing::FakeCoordinatorProvider>();
    StoredAccount stored;
    std::shared_ptr<ViewAccountFlowCoordinator> flow;
    std::shared_ptr<AccountDetailViewModelProtocol> details;
    int refreshes = 0;
};

TEST_F(AccountDetailsTest, BackLeavesTheDetails) {
    details->send(AccountDetailAction::back);
    EXPECT_EQ(screens->names(), (Names{"AccountsListView"}));
}

TEST_F(AccountDetailsTest, SetAsDefaultRewritesTheOrgRecordRefreshesAndNamesTheOrgHost) {
    // The record changed since the list was read: the details show the stored one afterwards.
    auto renamed = stored.user;
    // Changes a copy that then goes to the store; the item the flow was built with keeps the old
    // name until the flow reads the store again.
    renamed.userName = "Ada Lovelace";
    users->storeUser("userA", renamed, nullptr);

    details->send(AccountDetailAction::setAsDefault);
    EXPECT_EQ(orgs->getOrg("00oA")->defaultAccountUserId, "userA");
    EXPECT_EQ(flow->info().user.userName, "Ada Lovelace");
    EXPECT_EQ(flow->info().account->userName(), "Ada Lovelace");
    EXPECT_EQ(details->info().org.defaultAccountUserId, "userA");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(window->messages, (Names{"This account is now your default for 00oA.example.com"}));
    // The reload may run on another thread, so the count is polled rather than read once.
    EXPECT_TRUE(runUntil([&] { return accountList->reloads.load() == 1; }));
}

TEST_F(AccountDetailsTest, SetAsDefaultWithoutOrgRecordChangesNothingAndStillSaysSo) {
    orgs->deleteOrg("00oA");
    // Kept to compare by pointer below: the same object afterwards means the account was not
    // rebuilt.
    const auto shown = flow->info().account;
    details->send(AccountDetailAction::setAsDefault);
    EXPECT_FALSE(orgs->getOrg("00oA").has_value());
    EXPECT_EQ(flow->info().account, shown);
    EXPECT_EQ(window->messages.size(), 1u);
}

TEST_F(AccountDetailsTest, TheDetailsRefreshAfterEveryEndOfTheUpdateFlow) {
    auto update = std::make_shared<StartedFlow>();
    std::shared_ptr<VelkAccount> askedFor;
    coordinators->onMakeUpdateUV = [&](std::shared_ptr<VelkAccount> account) {
        askedFor = account;
        return update;
    };
    details->send(AccountDetailAction::updateUV);
    EXPECT_EQ(askedFor, stored.account);
    ASSERT_EQ(update->starts, 1);

    // The flow stored the user's key and cleared the signs: the details show the stored record.
    auto changed = stored.user;
    // The test plays the sub-flow's part: StartedFlow changes no records, so the key has to be
    // written to the store before the completion is called.
    changed.hasUserVerificationKey = true;
    changed.currentWarningSigns = std::vector{WarningSign::preferredUVNotEnabled};
    users->storeUser("userA", changed, nullptr);
    update->completion(FlowResult::success());
    EXPECT_TRUE(details->info().user.hasUserVerificationKey);
    EXPECT_TRUE(details->info().account->hasUserVerificationKey());
    EXPECT_TRUE(details->updateUVButtonIsPrimary());
    // The same completion again, now with a failure: one refresh for the success and one for this
    // make 2, so the refresh does not depend on the result.
    update->completion(FlowResult::failure(std::make_shared<const platform::Error>("test", 1)));
    EXPECT_EQ(refreshes, 2);
}

TEST_F(AccountDetailsTest, RemovalStartsWithoutACompletion) {
    auto removal = std::make_shared<StartedFlow>();
    coordinators->onMakeRemoveAccount = [&](std::shared_ptr<VelkAccount>) { return removal; };
    details->send(AccountDetailAction::removeAccount);
    EXPECT_EQ(removal->starts, 1);
    // An empty std::function tests false, so this shows that the details flow asked for no result,
    // unlike for the update.
    EXPECT_FALSE(removal->completion);
    EXPECT_EQ(flow->removeAccountFlow(), removal);
}

TEST_F(AccountDetailsTest, AReleasedFlowDropsTheScreensActions) {
    // Fails the test if the action still reaches the provider.
    coordinators->onMakeUpdateUV = [&](std::shared_ptr<VelkAccount>) -> std::shared_ptr<UpdateUVCoordinatorProtocol> {
        ADD_FAILURE() << "no flow to start it";
        return nullptr;
    };
    // Drops the test's reference to the flow, while the view model lives on in details and in the
    // recorded screen. Were the view model's handlers to hold the flow strongly, it would survive
    // this line and the hook above would fire.
    flow.reset();
    details->send(AccountDetailAction::updateUV);
    details->send(AccountDetailAction::back);
    EXPECT_EQ(screens->presentedName(), "AccountDetailView");
}

class AccountListTest : public ::testing::Test {
protected:
    // The list's badge task holds its model until the health manager answers.
    void TearDown() override {
        // Waits for the question, since there is nothing to answer before it arrives. A test in
        // which nothing asks the health manager would run into the ten-second bound and fail here.
        ASSERT_TRUE(runUntil([&] { return health->asked(); }));
        health->answer(false);
        // Runs what the answer queued while the fixture's members still exist; they are destroyed
        // after TearDown.
        drainMainQueue();
    }

    // Builds the flow without starting it. The fixture keeps no reference, so a test can let go of
    // the flow by resetting the returned pointer.
    std::shared_ptr<AccountListFlowCoordinator> makeFlow() {
        // The factory captures the fixture by pointer and builds a new settings model each time it
        // is called, so it must not be called once the fixture is gone.
        auto settingsModels = SettingsScreenModels{
            [this](std::shared_ptr<MainWindowProviderProtocol> mainWindow) {
                return std::make_shared<SettingsViewModel>(
                    std::move(mainWindow), application, std::make_shared<uitest::FakeSettingsStorage>(platform::ValueDictionary{}),
                    std::make_shared<uitest::FakeConfig>(true), std::make_shared<uitest::FakeEnrollmentManager>(1),
                    AdminConfigManager::shared());
            },
            std::make_shared<uitest::FakeHealthModelFactory>()};
        return std::make_shared<AccountListFlowCoordinator>(AccountListFlowCoordinator::Services{
            window, sync, std::make_shared<uitest::FakeConfig>(true), std::make_shared<uitest::FixedAttributes>(),
            health, accountList, coordinators, log, application, screens, settingsModels,
            platform::UserDefaults::standard()});
    }

    std::shared_ptr<uitest::RecordingScreenPresenter> screens = std::make_shared<uitest::RecordingScreenPresenter>();
    std::shared_ptr<RecordingMainWindow> window = std::make_shared<RecordingMainWindow>(screens);
    std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
    std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
    std::shared_ptr<uitest::PendingHealth> health = std::make_shared<uitest::PendingHealth>();
    std::shared_ptr<CountingAccountList> accountList = std::make_shared<CountingAccountList>();
    std::shared_ptr<testing::FakeCoordinatorProvider> coordinators = std::make_shared<testing::FakeCoordinatorProvider>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
};

TEST_F(AccountListTest, TheListStartsTheSyncAndItsChoicesStartTheSubFlows) {
    auto flow = makeFlow();
    flow->start();
    ASSERT_EQ(screens->presentedName(), "AccountsListView");
    EXPECT_EQ(sync->passes.size(), 1u);
    const auto list = screens->presented()->model<std::shared_ptr<AccountsListViewModelProtocol>>();

    // Adding twice: the second add-account flow replaces the first and starts from the org URL screen.
    std::vector<std::shared_ptr<RecordingAddAccountFlow>> made;
    coordinators->onMakeAddAccountFlow = [&](const std::optional<std::string>& url, EnrollmentOptions options,
                                             std::shared_ptr<Context> context) {
        EXPECT_FALSE(url);
        EXPECT_EQ(options, EnrollmentOptions::NONE);
        EXPECT_FALSE(context);
        made.push_back(std::make_shared<RecordingAddAccountFlow>());
        return made.back();
    };
    list->send(AccountsListAction::of(AccountsListAction::Kind::addAccount));
    list->send(AccountsListAction::of(AccountsListAction::Kind::addAccount));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(flow->addAccountFlow(), made[1]);
    EXPECT_EQ(made[1]->enterOrgURLShown, 1);
    // Read with the next check: a completion was set exactly once, and the one set was empty.
    EXPECT_EQ(made[1]->completionsSet, 1);
    EXPECT_FALSE(made[1]->completion());

    auto detailsFlow = std::make_unique<StartedViewFlow>();
    // Taken before ownership moves out of detailsFlow. It stays valid for as long as the list flow
    // keeps the object, so the checks below need flow to be alive.
    const auto* details = detailsFlow.get();
    std::optional<std::string> askedFor;
    coordinators->onMakeViewAccountFlow =
        [&](const AccountListItem& item) -> std::unique_ptr<ViewAccountFlowCoordinatorProtocol> {
        askedFor = item.user.userId;
        // Gives the object away, so a second selection would get null from this hook.
        return std::move(detailsFlow);
    };
    auto item = std::make_shared<AccountListItem>();
    item->user = makeUser("userB");
    list->send(AccountsListAction::selectAccount(item));
    EXPECT_EQ(askedFor, "userB");
    EXPECT_EQ(details->starts, 1);
    EXPECT_EQ(flow->viewAccountFlow(), details);
}

TEST_F(AccountListTest, AReleasedFlowDropsTheListsActions) {
    auto flow = makeFlow();
    flow->start();
    const auto list = screens->presented()->model<std::shared_ptr<AccountsListViewModelProtocol>>();
    coordinators->onMakeAddAccountFlow = [&](auto&&...) -> std::shared_ptr<AddAccountFlowCoordinatorProtocol> {
        ADD_FAILURE() << "no flow to start it";
        return nullptr;
    };
    // The list's view model stays alive through list and the recorded screen, so the action below
    // reaches a model with no flow behind it.
    flow.reset();
    list->send(AccountsListAction::of(AccountsListAction::Kind::addAccount));
}

}  // namespace
}  // namespace quarnel::flowtest
