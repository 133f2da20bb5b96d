#pragma once

#include <functional>
#include <memory>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Platform/ThreadChecks.h"
#include "Platform/WeakHandle.h"
#include "VelkLogger/VelkLoggerProtocol.h"

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Authenticator/View/Accounts/AccountsListViewModel.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// Shows the account list and turns the choices made on it into sub-flows: add an account, open one account's
// details, show device health or the settings. Building the list starts the user-verification sync of every
// account. Main thread; the screen's handler holds the flow weakly.
class AccountListFlowCoordinator final : public AccountListFlowCoordinatorProtocol {
public:
    struct Services {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<SyncManagerProtocol> syncManager;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager;
        std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<ScreenPresenter> presenter;
        // The models of the settings and device-health screens.
        SettingsScreenModels settingsModels;
        // Where the account list's model reads whether device health has been discovered.
        std::shared_ptr<platform::UserDefaults> standardDefaults;
    };

    explicit AccountListFlowCoordinator(Services services);

    void start() override;
    void startAddAccountFlow() override;
    void startViewAccountFlow(const AccountListItem& item) override;

    const std::shared_ptr<AddAccountFlowCoordinatorProtocol>& addAccountFlow() const { return addAccountFlow_; }
    ViewAccountFlowCoordinatorProtocol* viewAccountFlow() const { return viewAccountFlow_.get(); }

private:
    void handle(const AccountsListAction& action);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const Services services_;
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> addAccountFlow_;
    std::unique_ptr<ViewAccountFlowCoordinatorProtocol> viewAccountFlow_;
    platform::WeakHandleFactory<AccountListFlowCoordinator> weak_{*this, platform::DispatchQueue::main()};
};

}  // namespace quarnel
