/*
 * Turns the first screen's decision into a running flow. start builds the view model and its
 * handler, hands the screen to the presenter, and the handler then picks one of three show methods
 * by the content the action names. Those methods share a pattern: ask the provider for a new
 * coordinator, let it take over if there is one, then drop the other two flows. Callbacks are
 * bound through weak pointers, so this object must already be owned by a shared_ptr when start
 * runs.
 */
#include "Authenticator/Coordinators/RootViewCoordinator.h"

#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Authenticator/View/Welcome/FirstScreenView.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

RootViewCoordinator::RootViewCoordinator(std::shared_ptr<ScreenPresenter> presenter,
                                         std::shared_ptr<AppKeyLookupProtocol> keychain,
                                         std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                         std::shared_ptr<AccountListProtocol> accountList,
                                         std::shared_ptr<CoordinatorProviderProtocol> coordinators)
    : presenter_(std::move(presenter)),
      keychain_(std::move(keychain)),
      velkConfig_(std::move(velkConfig)),
      accountList_(std::move(accountList)),
      coordinators_(std::move(coordinators)),
      onMain_(platform::DispatchQueue::main()) {}

void RootViewCoordinator::start() {
    onMain_.check();
    auto viewModel = std::make_shared<FirstScreenViewModel>(keychain_, velkConfig_, accountList_);
    // The handler is in place before the model reaches the presenter, so a decision made as early
    // as the screen's construction still finds it.
    viewModel->handler =
        platform::bindToOwner(weak_from_this(), [](RootViewCoordinator& self, FirstScreenViewModel::Action action) {
            switch (action.present) {
                case FirstScreenContent::corruption:
                    self.showKeyCorruption();
                    break;
                case FirstScreenContent::welcome:
                    self.showWelcome();
                    break;
                case FirstScreenContent::list:
                    self.showAccountList();
                    break;
            }
        });
    // Made in code: the first screen has no interface file.
    std::shared_ptr<FirstScreenViewModelProtocol> model = viewModel;
    const auto name = unqualifiedClassName(FirstScreenView::staticMetaObject.className());
    // It takes the place of any earlier first screen, whose coordinator is gone: a later pop to the root must find
    // this one, which answers.
    presenter_->presentFirstScreen(name.toStdString(), model, [model]() -> std::unique_ptr<QWidget> {
        // The factory shares ownership of the model, so it can build the view even after start has
        // returned.
        return std::make_unique<FirstScreenView>(model);
    });
}

void RootViewCoordinator::showKeyCorruption() {
    onMain_.check();
    // The field is set before the view model is built, because it is the owner that the handler's
    // weak pointer refers to; the view model itself does not keep the flow alive.
    keysCorruptedFlow_ = coordinators_->makeKeysCorruptedCoordinator();
    if (keysCorruptedFlow_) {
        auto viewModel = std::make_shared<PotentialKeyCorruptionViewModel>(platform::bindToOwner(
            std::weak_ptr<KeysCorruptedCoordinatorProtocol>(keysCorruptedFlow_),
            [](KeysCorruptedCoordinatorProtocol& flow, PotentialKeyCorruptionViewModel::Action action) {
                flow.handlePotentialKeyCorruptionAction(action);
            }));
        pushViewFromNib<PotentialKeyCorruptionView>(*presenter_, std::move(viewModel));
    }
    // Runs even when the provider returned null, in which case none of the three flows is held
    // afterwards.
    welcomeFlow_.reset();
    accountListFlow_.reset();
}

void RootViewCoordinator::showWelcome() {
    onMain_.check();
    welcomeFlow_ = coordinators_->makeWelcomeFlowCoordinator();
    if (welcomeFlow_) {
        auto viewModel = std::make_shared<NewEnrollmentWelcomeViewModel>();
        // As with key corruption, the button's action goes straight to the flow and does not pass
        // through this coordinator.
        viewModel->handler = platform::bindToOwner(
            std::weak_ptr<WelcomeFlowCoordinatorProtocol>(welcomeFlow_),
            [](WelcomeFlowCoordinatorProtocol& flow, NewEnrollmentWelcomeViewModel::Action action) {
                flow.handleWelcomeAction(action);
            });
        pushViewFromNib<NewEnrollmentWelcomeView>(*presenter_, std::move(viewModel));
    }
    keysCorruptedFlow_.reset();
    accountListFlow_.reset();
}

void RootViewCoordinator::showAccountList() {
    onMain_.check();
    accountListFlow_ = coordinators_->makeAccountListFlowCoordinator();
    // No view is pushed here, unlike in the other two cases: the list flow is given control
    // through its own start.
    if (accountListFlow_) accountListFlow_->start();
    welcomeFlow_.reset();
    keysCorruptedFlow_.reset();
}

}  // namespace quarnel
