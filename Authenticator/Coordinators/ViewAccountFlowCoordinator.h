#pragma once

#include <functional>
#include <memory>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Platform/ThreadChecks.h"
#include "Platform/WeakHandle.h"

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/View/Accounts/AccountDetailViewModel.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// Shows one account's details and carries out that screen's actions: back, make the account its org's default,
// change fingerprint verification, remove the account. Main thread; the screen's handler holds the flow and its
// model weakly.
class ViewAccountFlowCoordinator final : public ViewAccountFlowCoordinatorProtocol {
public:
    struct Services {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
        std::shared_ptr<ScreenPresenter> presenter;
    };

    ViewAccountFlowCoordinator(Services services, AccountListItem info);

    void start() override;

    // Reads the account's records afresh (off the main queue) into the shown entry; it stays as it was when either
    // is missing. Then refreshed, if given, runs on the main queue.
    void refreshAccountInfo(std::function<void()> refreshed = nullptr);
    void setAsDefault(const std::shared_ptr<AccountDetailViewModel>& viewModel);
    void startUpdateUVFlow(const std::shared_ptr<AccountDetailViewModel>& viewModel);

    const AccountListItem& info() const { return info_; }
    const std::shared_ptr<UpdateUVCoordinatorProtocol>& updateUVFlow() const { return updateUVFlow_; }
    const std::shared_ptr<RemoveAccountCoordinatorProtocol>& removeAccountFlow() const { return removeAccountFlow_; }

private:
    void handle(AccountDetailAction action, const std::shared_ptr<AccountDetailViewModel>& viewModel);
    // The account list reloaded, the screen refreshed and the success message, once the record names the default.
    void announceDefault(const std::shared_ptr<AccountDetailViewModel>& viewModel);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const Services services_;
    AccountListItem info_;
    // The screen's model, whose copy of the entry follows info_.
    std::weak_ptr<AccountDetailViewModel> viewModel_;
    std::shared_ptr<UpdateUVCoordinatorProtocol> updateUVFlow_;
    std::shared_ptr<RemoveAccountCoordinatorProtocol> removeAccountFlow_;
    platform::WeakHandleFactory<ViewAccountFlowCoordinator> weak_{*this, platform::DispatchQueue::main()};
};

}  // namespace quarnel
