#pragma once

#include <memory>

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/KeysCorruptedCoordinatorProtocol.h"
#include "Authenticator/Coordinators/RootViewCoordinatorProtocol.h"
#include "Authenticator/Coordinators/WelcomeFlowCoordinatorProtocol.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Storage/AppKeyCheck.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Authenticator/View/Welcome/FirstScreenViewModel.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// Puts the first screen at the bottom of the main window, in place of every screen shown before, and, from what
// that screen decides, starts one flow: the key-corruption recovery, the welcome of a device without accounts, or
// the account list. The flow it started stays in its field until another decision replaces it; at most one of the
// three is held. Made anew for each presentation of the main window from its root. Main thread.
class RootViewCoordinator final : public RootViewCoordinatorProtocol,
                                  public std::enable_shared_from_this<RootViewCoordinator> {
public:
    RootViewCoordinator(std::shared_ptr<ScreenPresenter> presenter, std::shared_ptr<AppKeyLookupProtocol> keychain,
                        std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                        std::shared_ptr<AccountListProtocol> accountList,
                        std::shared_ptr<CoordinatorProviderProtocol> coordinators);

    void start() override;
    void showKeyCorruption();
    void showWelcome();
    void showAccountList();

    const std::shared_ptr<KeysCorruptedCoordinatorProtocol>& keysCorruptedFlow() const { return keysCorruptedFlow_; }
    const std::shared_ptr<WelcomeFlowCoordinatorProtocol>& welcomeFlow() const { return welcomeFlow_; }
    const std::shared_ptr<AccountListFlowCoordinatorProtocol>& accountListFlow() const { return accountListFlow_; }

private:
    const std::shared_ptr<ScreenPresenter> presenter_;
    const std::shared_ptr<AppKeyLookupProtocol> keychain_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<AccountListProtocol> accountList_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    std::shared_ptr<KeysCorruptedCoordinatorProtocol> keysCorruptedFlow_;
    std::shared_ptr<WelcomeFlowCoordinatorProtocol> welcomeFlow_;
    std::shared_ptr<AccountListFlowCoordinatorProtocol> accountListFlow_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
