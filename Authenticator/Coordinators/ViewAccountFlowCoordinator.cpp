/*
 * Pushes one account's detail screen and answers what the user picks there. start() builds the
 * screen's model and routes its actions to handle(), which goes back, makes the account the
 * default, or starts a child flow that is kept in a member. Both the default change and the
 * verification change end in refreshAccountInfo(), which brings info_ and the model's copy up to
 * date before the screen is refreshed, so that later actions work with the account object built
 * from the newest records.
 */
#include "Authenticator/Coordinators/ViewAccountFlowCoordinator.h"

#include <utility>

#include "Authenticator/Coordinators/AccountFlowSupport.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

// The entry must carry an account: the default change reads its org and user ids without a null
// check.
ViewAccountFlowCoordinator::ViewAccountFlowCoordinator(Services services, AccountListItem info)
    : services_(std::move(services)), info_(std::move(info)) {}

void ViewAccountFlowCoordinator::start() {
    onMain_.check();
    auto viewModel = std::make_shared<AccountDetailViewModel>(info_, services_.biometricsManager,
                                                              services_.userDataStorage);
    // The model stores this handler, so the handler may hold the model only weakly: a strong
    // pointer would make the model own itself and never be freed. lock() can therefore give null,
    // which is why the methods that receive the model test it before use.
    viewModel->setHandler(platform::bindToOwner(
        weak_.handle(),
        [model = std::weak_ptr<AccountDetailViewModel>(viewModel)](
            ViewAccountFlowCoordinator& self, AccountDetailAction action) { self.handle(action, model.lock()); }));
    // Kept before the next line moves the pointer away. It is weak, so the screen alone decides
    // how long its model lives.
    viewModel_ = viewModel;
    pushViewFromNib<AccountDetailView>(*services_.presenter, std::move(viewModel));
}

void ViewAccountFlowCoordinator::handle(AccountDetailAction action,
                                        const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    switch (action) {
        case AccountDetailAction::back:
            if (auto* content = services_.mainWindow->windowContentView()) content->pop(false);
            break;
        case AccountDetailAction::setAsDefault:
            setAsDefault(viewModel);
            break;
        case AccountDetailAction::updateUV:
            startUpdateUVFlow(viewModel);
            break;
        // Uses info_.account as it is now, which a refresh may have replaced since the screen was
        // opened.
        case AccountDetailAction::removeAccount:
            // The details are not told how the removal ends: it returns the window to its first screen itself.
            removeAccountFlow_ = services_.coordinators->makeRemoveAccountCoordinator(info_.account);
            if (removeAccountFlow_) removeAccountFlow_->start(nullptr);
            break;
    }
}

void ViewAccountFlowCoordinator::setAsDefault(const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    onMain_.check();
    // The record is written and read again off the main queue; the screen hears of it in the same order.
    services_.orgStorage->writeDefaultAccountUserId(
        info_.account->orgId(), info_.account->userId(), nullptr,
        platform::bindToOwner(weak_.handle(), [viewModel](ViewAccountFlowCoordinator& self) {
            // Chained in the write's callback, not called after the write, because the read would
            // otherwise race with it and could bring back the old default.
            self.refreshAccountInfo(platform::bindToOwner(
                self.weak_.handle(),
                [viewModel](ViewAccountFlowCoordinator& flow) { flow.announceDefault(viewModel); }));
        }));
}

void ViewAccountFlowCoordinator::announceDefault(const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    // The task captures the list itself, not the flow, so the reload completes even if the flow is
    // gone by then. The screen's refresh below does not wait for it.
    platform::DispatchQueue::global(platform::QualityOfService::background)->async(
        [accountList = services_.accountList] { accountList->reloadAccounts(); });
    if (viewModel) viewModel->refresh();
    // Shown whether or not a record changed.
    account_flow::showMessage(services_.mainWindow, account_flow::MessageStyle::success,
                              localized("thisAccountIsNowYourDefault")
                                  .replace(QStringLiteral("<orgHost>"), QString::fromStdString(info_.account->orgHost())));
}

void ViewAccountFlowCoordinator::refreshAccountInfo(std::function<void()> refreshed) {
    readAccountRecords(services_.orgStorage, services_.userDataStorage, info_.org.orgId, info_.user.userId,
                       platform::bindToOwner(weak_.handle(), [refreshed = std::move(refreshed)](
                                                                 ViewAccountFlowCoordinator& self,
                                                                 std::optional<Org> org, std::optional<User> user) {
                           // Both records or neither: with the org found but the user missing, the
                           // entry keeps its old org too, so org, user and account always come
                           // from the same read.
                           if (org && user) {
                               // Built first, because the next two lines move the records out of
                               // the optionals. A flow already running keeps the old account
                               // object through its own pointer.
                               self.info_.account = std::make_shared<VelkAccount>(*org, *user);
                               self.info_.org = std::move(*org);
                               self.info_.user = std::move(*user);
                               // Only the data is copied here; redrawing is left to the callers,
                               // which call refresh() on the model from their callback.
                               if (const auto viewModel = self.viewModel_.lock()) viewModel->info() = self.info_;
                           }
                           // Runs even when a record was missing, so a caller's remaining steps
                           // are not lost.
                           if (refreshed) refreshed();
                       }));
}

void ViewAccountFlowCoordinator::startUpdateUVFlow(const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    onMain_.check();
    // Held in a member because the flow's own callbacks hold it weakly: a local would be destroyed
    // on return, with its sign-in still pending.
    updateUVFlow_ = services_.coordinators->makeUpdateUVCoordinator(info_.account);
    if (!updateUVFlow_) return;
    // The flow may have changed the user record (its key, its warning signs): the details read it again, off the
    // main queue, before they are set up again.
    updateUVFlow_->start(platform::bindToOwner(weak_.handle(), [viewModel](ViewAccountFlowCoordinator& self,
                                                                           const FlowResult&) {
        self.refreshAccountInfo([viewModel] {
            if (viewModel) viewModel->refresh();
        });
    }));
}

}  // namespace quarnel
