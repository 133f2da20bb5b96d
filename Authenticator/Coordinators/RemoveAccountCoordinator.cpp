/*
 * Runs the removal as a chain of callbacks, each step started by the answer to the one before. A
 * yes in the confirmation leads through the two proceed methods, which gather the reader's state
 * and a usage context, to removeAccount, where the enrollment manager takes over. Success settles
 * the org's default account before removeFromDevice; a failure goes there directly or ends the
 * flow, and the endings meet in finish. Since the steps are bound weakly to the flow, releasing it
 * early stops the chain at the next answer, without a completion.
 */
#include "Authenticator/Coordinators/RemoveAccountCoordinator.h"

#include <utility>
#include <vector>

#include "Authenticator/Coordinators/AccountFlowSupport.h"
#include "Authenticator/Manager/Metrics/UsageEventName.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"

namespace quarnel {
namespace {

constexpr const char* kRemoveEvent = "Remove Account";

// The one failure this flow reports, so a caller cannot tell a cancel from a failed deletion by
// the result.
FlowResult removeReset() {
    return FlowResult::failure(std::make_shared<const RemoveAccountError>());
}

}  // namespace

// removeReset is the first enumerator, so the error's code is 0.
RemoveAccountError::RemoveAccountError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), "removeReset"), kind_(kind) {}

RemoveAccountCoordinator::RemoveAccountCoordinator(Services services, std::shared_ptr<VelkAccount> account)
    : services_(std::move(services)), account_(std::move(account)) {}

void RemoveAccountCoordinator::start(FlowCompletion completion) {
    onMain_.check();
    completion_ = std::move(completion);
    // The snapshot is taken before the dialog is pushed, so it shows the screen the user came
    // from.
    auto viewModel = std::make_shared<ConfirmationDialogViewModel>(
        services_.mainWindow->snapshot(), localized("areYouSureYouWantToRemoveThisAccount"),
        QString::fromStdString(account_->userEmail()), localized("notNow"), localized("removeAccount"));
    viewModel->handler =
        platform::bindToOwner(weak_from_this(), [](RemoveAccountCoordinator& self, ConfirmationDialogAction action) {
            // Anything but cancel goes on with the removal, so a further dialog action would count
            // as consent unless it is handled here.
            if (action == ConfirmationDialogAction::cancel) {
                self.finish(removeReset());
            } else {
                self.proceed();
            }
        });
    pushViewFromNib<ConfirmationDialog>(*services_.presenter, std::move(viewModel));
}

void RemoveAccountCoordinator::proceed() {
    services_.biometricsManager->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [](RemoveAccountCoordinator& self, TouchIDState state) {
            // The reader's state is carried by value into this second callback, which then has
            // both answers and can call the other proceed.
            account_flow::makeContext(
                ScenarioName::deleteEnrollmentForAccount, nullptr, *self.account_, self.services_.orgStorage,
                self.services_.userDataStorage,
                platform::bindToOwner(self.weak_from_this(),
                                      [state](RemoveAccountCoordinator& flow, std::shared_ptr<Context> context) {
                                          flow.proceed(state, std::move(context));
                                      }));
        }));
}

void RemoveAccountCoordinator::proceed(const TouchIDState& state, std::shared_ptr<Context> context) {
    // Only a reader hidden by a closed lid is waited for; in any other state the removal goes on
    // at once.
    if (state.value != TouchIDState::Case::touchIDNotAccessibleClamshell) {
        removeAccount(std::move(context));
        return;
    }
    // Two ways lead on from this screen, its button and the opening of the lid, and both call
    // removeAccount with the same context.
    auto viewModel = std::make_shared<OpenLaptopLidViewModel>();
    viewModel->onVerifyWithoutTouchID = platform::bindToOwner(weak_from_this(), [context](RemoveAccountCoordinator& self) {
        self.services_.metricsLogger->trackEvent(UsageEventName::verifyWithoutOpeningLid, "info", {}, context.get());
        // The lid task is cancelled first, so that opening the lid later does not start the
        // removal a second time. The pointer is still null while the screen is being pushed,
        // because the task is made after that.
        if (self.lidOpenTask_) self.lidOpenTask_->onCancel();
        self.removeAccount(context);
    });
    pushViewFromNib<OpenLaptopLidView>(*services_.presenter, std::move(viewModel));
    lidOpenTask_ = account_flow::addLidOpenTask(
        services_.biometricsManager,
        platform::bindToOwner(weak_from_this(), [context](RemoveAccountCoordinator& self) { self.removeAccount(context); }));
}

void RemoveAccountCoordinator::removeAccount(std::shared_ptr<Context> baseContext) {
    const auto main = platform::DispatchQueue::main();
    // The callbacks are, in order: success, failure with a flag for removing the account locally,
    // an ending without removal, and the browser step. The first three lead to finish; the fourth
    // only shows a screen while the deletion is still under way.
    services_.enrollmentManager->deleteEnrollmentForAccount(
        account_, baseContext.get(),
        platform::bindToOwner(weak_from_this(), main,
                              [baseContext](RemoveAccountCoordinator& self) { self.handleRemoveSuccess(baseContext); }),
        platform::bindToOwner(weak_from_this(), main,
                              [](RemoveAccountCoordinator& self, bool deleteLocally) {
                                  self.handleDeleteFailure(deleteLocally);
                              }),
        platform::bindToOwner(weak_from_this(), main, [](RemoveAccountCoordinator& self) { self.finish(removeReset()); }),
        platform::bindToOwner(weak_from_this(), main, [](RemoveAccountCoordinator& self) {
            account_flow::showCheckYourBrowser(
                *self.services_.presenter,
                platform::bindToOwner(self.weak_from_this(),
                                      [](RemoveAccountCoordinator& flow) {
                                          // Leaving the browser screen takes away that screen
                                          // alone and cancels the sign-in. It does not call finish
                                          // itself, so the flow ends only through one of the
                                          // manager's other callbacks.
                                          if (auto* content = flow.services_.mainWindow->windowContentView()) {
                                              content->pop(false);
                                          }
                                          flow.services_.enrollmentManager->cancelBrowserSignIn();
                                      }),
                nullptr);
        }));
}

// True when this account is the stored default or when the org has no second account in the list.
// With accounts a and b in one org and a as default, removing b counts to 2 and keeps the default;
// removing a clears it. Without a stored record only the count decides.
bool RemoveAccountCoordinator::clearsDefaultAccount(const std::optional<Org>& org,
                                                    const std::vector<std::shared_ptr<VelkAccount>>& accounts) const {
    if (org && org->defaultAccountUserId == account_->userId()) return true;
    int accountsOfOrg = 0;
    for (const auto& listed : accounts) {
        // The account being removed is counted too, as the list is read before removeFromDevice
        // runs, so a second match means another account of the org remains.
        if (listed->orgId() == account_->orgId() && ++accountsOfOrg == 2) return false;
    }
    return true;
}

void RemoveAccountCoordinator::handleRemoveSuccess(const std::shared_ptr<Context>& baseContext) {
    services_.metricsLogger->trackEvent(UsageEventName::accountRemovalSuccess, "info", {}, baseContext.get());
    // Accounts and org record are read before anything is changed on the device, since
    // clearsDefaultAccount judges by the state with this account still present.
    services_.enrollmentManager->readAccounts(platform::bindToOwner(
        weak_from_this(),
        [baseContext](RemoveAccountCoordinator& self, const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
            self.services_.orgStorage->readOrg(
                self.account_->orgId(),
                platform::bindToOwner(self.weak_from_this(), [baseContext, accounts](RemoveAccountCoordinator& flow,
                                                                                     std::optional<Org> org) {
                    flow.settleDefaultAccount(flow.clearsDefaultAccount(org, accounts), baseContext);
                }));
        }));
}

void RemoveAccountCoordinator::settleDefaultAccount(bool clear, const std::shared_ptr<Context>& baseContext) {
    auto thenRemove = platform::bindToOwner(weak_from_this(), [](RemoveAccountCoordinator& self) {
        self.removeFromDevice([](RemoveAccountCoordinator& flow) {
            flow.finish(FlowResult::success());
            // Queued, so the activation runs after finish and the caller's completion have
            // returned. It captures the application alone and so does not depend on the flow any
            // more.
            platform::DispatchQueue::main()->async(
                [application = flow.services_.application] { application->activate(true); });
        });
    });
    // With nothing to clear the removal starts right away; otherwise it waits for the write, so
    // the default is dealt with before the account goes.
    if (!clear) return thenRemove();
    services_.orgStorage->writeDefaultAccountUserId(account_->orgId(), std::nullopt, baseContext,
                                                    std::move(thenRemove));
}

void RemoveAccountCoordinator::handleDeleteFailure(bool deleteLocally) {
    VELK_LOG_INFO(services_.log, kRemoveEvent,
                  "there was an issue with the API call to delete account. Deleting account locally");
    if (deleteLocally) {
        // The result stays a failure even after the local removal, because the deletion at the org
        // did not succeed. The browser sign-in is cancelled before finish hands control to the
        // caller.
        removeFromDevice([](RemoveAccountCoordinator& flow) {
            flow.services_.enrollmentManager->cancelBrowserSignIn();
            flow.finish(removeReset());
        });
    } else {
        finish(removeReset());
    }
}

// The continuation receives the flow as an argument instead of capturing it, so a stored
// continuation does not keep the flow alive.
void RemoveAccountCoordinator::removeFromDevice(std::function<void(RemoveAccountCoordinator&)> then) {
    services_.enrollmentManager->removeAccount(
        account_, platform::bindToOwner(weak_from_this(), [then = std::move(then)](RemoveAccountCoordinator& self) {
            // The next step waits for the reload, so the completion finds a list rebuilt after the
            // removal. The items themselves are not used here.
            self.services_.accountList->reload(platform::bindToOwner(
                self.weak_from_this(), [then](RemoveAccountCoordinator& flow, AccountListItems) { then(flow); }));
        }));
}

// The window is popped before the completion runs, so a screen the completion pushes is not
// removed again. The completion is kept after the call, so each path must come here only once.
void RemoveAccountCoordinator::finish(FlowResult result) {
    if (auto* content = services_.mainWindow->windowContentView()) content->popToRoot(false);
    if (completion_) completion_(std::move(result));
}

}  // namespace quarnel
