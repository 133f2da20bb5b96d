#include "Authenticator/Coordinators/ViewAccountFlowCoordinator.h"

#include <utility>

#include "Authenticator/Coordinators/AccountFlowSupport.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

ViewAccountFlowCoordinator::ViewAccountFlowCoordinator(Services services, AccountListItem info)
    : services_(std::move(services)), info_(std::move(info)) {}

void ViewAccountFlowCoordinator::start() {
    onMain_.check();
    auto viewModel = std::make_shared<AccountDetailViewModel>(info_, services_.biometricsManager,
                                                              services_.userDataStorage);
    viewModel->setHandler(platform::bindToOwner(
        weak_from_this(), [model = std::weak_ptr<AccountDetailViewModel>(viewModel)](ViewAccountFlowCoordinator& self,
                                                                                   AccountDetailAction action) {
            self.handle(action, model.lock());
        }));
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
        case AccountDetailAction::removeAccount:
            // The details are not told how the removal ends: it returns the window to its first screen itself.
            removeAccountFlow_ = services_.coordinators->makeRemoveAccountCoordinator(info_.account);
            if (removeAccountFlow_) removeAccountFlow_->start(nullptr);
            break;
    }
}

void ViewAccountFlowCoordinator::setAsDefault(const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    onMain_.check();
    services_.orgStorage->updateDefaultAccountUserId(info_.account->orgId(), info_.account->userId(), nullptr);
    refreshAccountInfo();
    platform::DispatchQueue::global(platform::QualityOfService::background)->async(
        [accountList = services_.accountList] { accountList->reloadAccounts(); });
    if (viewModel) viewModel->refresh();
    // Shown whether or not a record changed.
    account_flow::showMessage(services_.mainWindow, account_flow::MessageStyle::success,
                              localized("thisAccountIsNowYourDefault")
                                  .replace(QStringLiteral("<orgHost>"), QString::fromStdString(info_.account->orgHost())));
}

void ViewAccountFlowCoordinator::refreshAccountInfo() {
    const auto org = services_.orgStorage->getOrg(info_.org.orgId);
    if (!org) return;
    const auto user = services_.userDataStorage->getUser(info_.user.userId);
    if (!user) return;
    info_.account = std::make_shared<VelkAccount>(*org, *user);
    info_.org = *org;
    info_.user = *user;
    if (const auto viewModel = viewModel_.lock()) viewModel->info() = info_;
}

void ViewAccountFlowCoordinator::startUpdateUVFlow(const std::shared_ptr<AccountDetailViewModel>& viewModel) {
    onMain_.check();
    updateUVFlow_ = services_.coordinators->makeUpdateUVCoordinator(info_.account);
    if (!updateUVFlow_) return;
    updateUVFlow_->start([viewModel](const FlowResult&) {
        if (viewModel) viewModel->refresh();
    });
}

}  // namespace quarnel
