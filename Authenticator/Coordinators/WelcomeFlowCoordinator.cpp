/*
 * Takes a new user from the welcome screen to the add-account flow in two steps.
 * handleWelcomeAction() receives the welcome screen's choice and opens the explanation screen,
 * whose own handler then either goes back or calls startAddAccountFlow(). That method keeps the
 * started flow in addAccountFlow_, the only state that changes along the way.
 */
#include "Authenticator/Coordinators/WelcomeFlowCoordinator.h"

#include <utility>

#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

WelcomeFlowCoordinator::WelcomeFlowCoordinator(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                               std::shared_ptr<ScreenPresenter> screens,
                                               std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                                               std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                               std::shared_ptr<AdminConfigManagerProtocol> adminConfig,
                                               std::shared_ptr<CoordinatorProviderProtocol> coordinators)
    : mainWindow_(std::move(mainWindow)),
      screens_(std::move(screens)),
      settingsStorage_(std::move(settingsStorage)),
      velkConfig_(std::move(velkConfig)),
      adminConfig_(std::move(adminConfig)),
      coordinators_(std::move(coordinators)),
      onMain_(platform::DispatchQueue::main()) {}

void WelcomeFlowCoordinator::handleWelcomeAction(NewEnrollmentWelcomeViewModelProtocol::Action action) {
    onMain_.check();
    switch (action) {
        case NewEnrollmentWelcomeViewModelProtocol::Action::getStarted:
            showSignInUsingQuarnel();
            break;
        // Pops the top view, as back does on the explanation screen; without a content view
        // nothing happens.
        case NewEnrollmentWelcomeViewModelProtocol::Action::reappear:
            if (auto* contentView = mainWindow_->windowContentView()) contentView->pop(false);
            break;
    }
}

void WelcomeFlowCoordinator::showSignInUsingQuarnel() {
    onMain_.check();
    auto model = std::make_shared<SignInUsingQuarnelViewModel>(settingsStorage_, velkConfig_, adminConfig_);
    // The model goes to the pushed view and may outlive this flow, so its handler reaches the flow
    // through the weak handle and not through a captured this.
    model->handler = platform::bindToOwner(
        weak_.handle(), [](WelcomeFlowCoordinator& self, SignInUsingQuarnelViewModel::Action action) {
            switch (action) {
                case SignInUsingQuarnelViewModel::Action::back:
                    if (auto* contentView = self.mainWindow_->windowContentView()) contentView->pop(false);
                    break;
                case SignInUsingQuarnelViewModel::Action::next:
                    self.startAddAccountFlow();
                    break;
            }
        });
    pushViewFromNib<SignInUsingQuarnelView>(*screens_, model);
}

void WelcomeFlowCoordinator::startAddAccountFlow() {
    onMain_.check();
    // Starts with no preset first argument, no enrollment options and no third argument. The
    // member is overwritten even when the provider gives null, so addAccountFlow() then returns
    // null and not the flow of an earlier attempt.
    addAccountFlow_ = coordinators_->makeAddAccountFlowCoordinator(std::nullopt, EnrollmentOptions::NONE, nullptr);
    if (!addAccountFlow_) return;
    // Without a completion a new account takes the window back to its root screen.
    addAccountFlow_->setCompletion(nullptr);
    // Comes last, so that the completion is settled before the flow can reach its end.
    addAccountFlow_->start();
}

}  // namespace quarnel
