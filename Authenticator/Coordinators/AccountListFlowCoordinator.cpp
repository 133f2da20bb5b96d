/*
 * Puts the account list on screen and starts a sub-flow for each choice made there. Choices come
 * back through a weakly bound handler, so a screen that outlives the coordinator reaches nothing.
 * The add-account and view-account flows are kept in members, while the two window coordinators
 * live just for the statement that starts them.
 */
#include "Authenticator/Coordinators/AccountListFlowCoordinator.h"

#include <utility>

#include "Platform/BoundCallback.h"

#include "Authenticator/View/Accounts/AccountsListView.h"

namespace quarnel {

AccountListFlowCoordinator::AccountListFlowCoordinator(Services services) : services_(std::move(services)) {}

void AccountListFlowCoordinator::start() {
    onMain_.check();
    auto viewModel = AccountsListViewModel::make(services_.syncManager, services_.velkConfig,
                                                 services_.deviceAttributeManager, services_.deviceHealthManager,
                                                 services_.accountList, services_.log, services_.standardDefaults);
    viewModel->setHandler(platform::bindToOwner(
        weak_.handle(), [](AccountListFlowCoordinator& self, AccountsListAction action) { self.handle(action); }));
    pushViewFromNib<AccountsListView>(*services_.presenter, std::move(viewModel));
}

void AccountListFlowCoordinator::handle(const AccountsListAction& action) {
    switch (action.kind) {
        case AccountsListAction::Kind::selectAccount:
            // The item is optional in the action; without one there is no account to open.
            if (action.item) startViewAccountFlow(*action.item);
            break;
        case AccountsListAction::Kind::addAccount:
            startAddAccountFlow();
            break;
        case AccountsListAction::Kind::showDeviceHealth:
            DeviceHealthViewPresentationCoordinator(services_.application, services_.mainWindow,
                                                    services_.settingsModels)
                .start();
            break;
        case AccountsListAction::Kind::showSettings:
            SettingsViewPresentationCoordinator(services_.application, services_.mainWindow, services_.settingsModels)
                .start();
            break;
    }
}

// Adding an account from the list starts with no preset organisation and the default options.
void AccountListFlowCoordinator::startAddAccountFlow() {
    onMain_.check();
    // The member keeps the flow alive, as its own callbacks hold it weakly. A new start takes the
    // place of the flow from the previous one.
    addAccountFlow_ = services_.coordinators->makeAddAccountFlowCoordinator(std::nullopt, EnrollmentOptions::NONE, nullptr);
    if (!addAccountFlow_) return;
    // With no completion the flow ends by going back to the root screen, which suits a start from
    // the list.
    addAccountFlow_->setCompletion(nullptr);
    // A prefilled URL skips the entry screen and goes straight to the sign-in.
    if (const auto prefilled = addAccountFlow_->prefilledOrgURL()) {
        addAccountFlow_->submitOrgURL(*prefilled);
    } else {
        addAccountFlow_->showEnterOrgURL();
    }
}

void AccountListFlowCoordinator::startViewAccountFlow(const AccountListItem& item) {
    onMain_.check();
    // The member owns the flow; starting another one destroys the one before.
    viewAccountFlow_ = services_.coordinators->makeViewAccountFlowCoordinator(item);
    if (viewAccountFlow_) viewAccountFlow_->start();
}

}  // namespace quarnel
