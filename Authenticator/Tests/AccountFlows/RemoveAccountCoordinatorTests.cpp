/*
 * Drives the removal of an account against fakes, from the question through the closed-lid screen
 * and the browser wait to the server's answer. A test starts the flow, presses buttons through the
 * view model of the presented screen, and then plays the server by calling the callbacks kept in
 * `changes->deletions`. Answers travel over the main queue, so it is drained before their effects
 * are checked. Apart from a success, each way out ends with a single RemoveAccountError and only
 * the accounts list on screen.
 */
#include <gtest/gtest.h>

#include "AccountFlowFakes.h"
#include "Authenticator/Coordinators/RemoveAccountCoordinator.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserViewModel.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"

namespace quarnel::flowtest {
namespace {

using State = TouchIDState::Case;
using Names = std::vector<std::string>;

// Each test begins with one stored account, userA in org 00oA, and makes its flow for that
// account.
class RemoveAccountTest : public AccountChangeFlowTest {
protected:
    void SetUp() override {
        AccountChangeFlowTest::SetUp();
        stored = storeAccount(*orgs, *users, "00oA", "userA");
    }

    std::shared_ptr<RemoveAccountCoordinator> makeFlow() {
        return std::make_shared<RemoveAccountCoordinator>(
            RemoveAccountCoordinator::Services{application, window, users, orgs, biometrics, changes, accountList, log,
                                               metrics, screens},
            stored.account);
    }

    // Starts the removal and confirms it.
    std::shared_ptr<RemoveAccountCoordinator> confirmRemoval() {
        auto flow = makeFlow();
        flow->start(recordResults());
        // The question must be on screen when start() returns, as the queue isn't drained in
        // between.
        screens->presented()->model<std::shared_ptr<ConfirmationDialogViewModelProtocol>>()->send(
            ConfirmationDialogAction::proceed);
        drainMainQueue();
        // Handed back so that the caller keeps the flow alive while the answers come in.
        return flow;
    }

    // Asks for exactly one result, so a flow that reports twice fails here just like one that
    // never reports. The failure test comes before the error is read.
    bool endedWithRemoveReset() const {
        return results.size() == 1 && results[0].isFailure() &&
               dynamic_cast<const RemoveAccountError*>(results[0].error().get()) != nullptr;
    }

    std::shared_ptr<CountingAccountList> accountList = std::make_shared<CountingAccountList>();
};

TEST_F(RemoveAccountTest, CancellingTheQuestionReturnsToTheFirstScreenWithRemoveReset) {
    auto flow = makeFlow();
    flow->start(recordResults());
    ASSERT_EQ(screens->presentedName(), "ConfirmationDialog");
    // Held by the test, so the model outlives its screen, which cancelling takes away.
    const auto dialog = screens->presented()->model<std::shared_ptr<ConfirmationDialogViewModelProtocol>>();
    EXPECT_EQ(dialog->title(), "Are you sure you want to remove this account?");
    EXPECT_EQ(dialog->proceed(), "Remove account");
    dialog->send(ConfirmationDialogAction::cancel);

    EXPECT_TRUE(endedWithRemoveReset());
    EXPECT_EQ(screens->names(), (Names{"AccountsListView"}));
    EXPECT_TRUE(changes->deletions.empty());
}

TEST_F(RemoveAccountTest, WithTheLidClosedVerifyingWithoutSendsOneEventRemovesTheTaskAndGoesOn) {
    // Set before the start, so that the confirmation meets a closed lid: one biometrics task waits
    // and no delete request goes out yet.
    biometrics->set(State::touchIDNotAccessibleClamshell);
    auto flow = confirmRemoval();
    ASSERT_EQ(screens->presentedName(), "OpenLaptopLidView");
    EXPECT_EQ(biometrics->tasks.size(), 1u);
    EXPECT_TRUE(changes->deletions.empty());

    // No drain follows, so the event, the removal of the waiting task and the delete request must
    // all happen within this call. With the task gone, opening the lid later has nothing left to
    // trigger.
    screens->presented()->model<std::shared_ptr<OpenLaptopLidViewModelProtocol>>()->verifyWithoutTouchID();
    EXPECT_EQ(metrics->names(), (Names{"verifyWithoutOpeningLid"}));
    EXPECT_TRUE(biometrics->tasks.empty());
    EXPECT_EQ(changes->deletions.size(), 1u);
}

TEST_F(RemoveAccountTest, TheBrowserWaitCanBeLeftAndASignInCancelEndsWithRemoveReset) {
    auto flow = confirmRemoval();
    ASSERT_EQ(changes->deletions.size(), 1u);
    changes->deletions[0].updateAppView();
    drainMainQueue();
    ASSERT_EQ(screens->presentedName(), "CheckYourBrowserView");
    const auto wait = screens->presented()->model<std::shared_ptr<CheckYourBrowserViewModelProtocol>>();
    EXPECT_FALSE(wait->onReappear);
    // Leaving the wait screen cancels the browser sign-in. Together with the cancel answer below
    // it may produce only one result, since endedWithRemoveReset() refuses two.
    wait->onDismiss();
    EXPECT_EQ(changes->browserCancels, 1);

    changes->deletions[0].onCancel();
    drainMainQueue();
    EXPECT_TRUE(endedWithRemoveReset());
    EXPECT_EQ(screens->names(), (Names{"AccountsListView"}));
}

// One row: the org's default before the removal, the org's enrolled accounts, and the default
// expected once userA is gone. An empty optional means that there is no default.
struct DefaultAccountCase {
    const char* name;
    std::optional<std::string> storedDefault;
    std::vector<std::string> accountsOfOrg;  // the enrollment manager's accounts of the org, this one included
    std::optional<std::string> defaultAfter;
};

class DefaultAccountRule : public RemoveAccountTest, public ::testing::WithParamInterface<DefaultAccountCase> {};

TEST_P(DefaultAccountRule, DecidesWhetherTheOrgsDefaultIsCleared) {
    const auto& row = GetParam();
    orgs->updateDefaultAccountUserId("00oA", row.storedDefault, nullptr);
    for (const auto& userId : row.accountsOfOrg) {
        changes->accounts.push_back(std::make_shared<VelkAccount>(stored.org, makeUser(userId), PngHeaderDecoder()));
    }
    // An account of another org is enrolled in each row, so the manager's list is never just the
    // org's own accounts.
    changes->accounts.push_back(std::make_shared<VelkAccount>(makeOrg("00oOther", "other.example.com"),
                                                              makeUser("userOther"), PngHeaderDecoder()));
    auto flow = confirmRemoval();
    ASSERT_EQ(changes->deletions.size(), 1u);
    changes->deletions[0].onSuccess();
    drainMainQueue();

    // Read from the store again, after the flow has written to it. The checks below are the same
    // for all rows: one event, one local removal, one list reload, one activation.
    EXPECT_EQ(orgs->getOrg("00oA")->defaultAccountUserId, row.defaultAfter);
    EXPECT_EQ(metrics->names(), (Names{"accountRemovalSuccess"}));
    EXPECT_EQ(changes->removedFromDevice, (Names{"userA"}));
    EXPECT_EQ(accountList->reloads.load(), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(screens->names(), (Names{"AccountsListView"}));
    EXPECT_EQ(application->activations, 1);
}

// All rows remove userA. In the first, userA is the default and is cleared although userB remains;
// in the second, userB is the default and stays; in the third, userA is alone and the org ends
// without a default. The names become part of the test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultAccountRule,
    ::testing::Values(DefaultAccountCase{"TheDefaultGoesWhileAnotherRemains", "userA", {"userA", "userB"}, std::nullopt},
                      DefaultAccountCase{"AnotherDefaultStaysWithTwoLeft", "userB", {"userA", "userB"}, "userB"},
                      DefaultAccountCase{"TheOnlyAccountClearsEvenWithoutDefault", std::nullopt, {"userA"},
                                         std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RemoveAccountTest, AServerFailureEndsWithRemoveResetAndRemovesLocallyOnlyWhenAsked) {
    for (const bool deleteLocally : {true, false}) {
        SCOPED_TRACE(deleteLocally);
        // Both rounds share one fixture, so what the checks count is reset by hand.
        results.clear();
        changes->deletions.clear();
        changes->removedFromDevice.clear();
        accountList->reloads = 0;
        changes->browserCancels = 0;
        // The first round leaves only the accounts list, so the second needs a detail screen to
        // return from.
        screens->pushScreen("AccountDetailView", {}, {});

        auto flow = confirmRemoval();
        ASSERT_EQ(changes->deletions.size(), 1u);
        changes->deletions[0].onError(deleteLocally);
        drainMainQueue();

        EXPECT_TRUE(endedWithRemoveReset());
        EXPECT_EQ(screens->names(), (Names{"AccountsListView"}));
        // With deleteLocally the account leaves the device, the browser sign-in is cancelled and
        // the list reloads once; without it none of the three happens. The flow still ends as a
        // failure in both rounds.
        EXPECT_EQ(changes->removedFromDevice, deleteLocally ? Names{"userA"} : Names{});
        EXPECT_EQ(changes->browserCancels, deleteLocally ? 1 : 0);
        EXPECT_EQ(accountList->reloads.load(), deleteLocally ? 1 : 0);
        EXPECT_TRUE(log->contains(velk::logger::VelkLoggerLogLevel::info, "Remove Account",
                                  "there was an issue with the API call to delete account. Deleting account locally"));
        // Not reset between the rounds, so it covers both: a failed removal sends no event.
        EXPECT_TRUE(metrics->events.empty());
    }
}

}  // namespace
}  // namespace quarnel::flowtest
