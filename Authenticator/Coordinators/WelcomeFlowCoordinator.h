/*
 * Joins the welcome screen's actions, the explanation screen and the start of the add-account flow
 * in one object. Callers using the interface see just handleWelcomeAction(); the two later steps
 * are public as well and can be entered directly. The collaborators are fixed at construction,
 * while the add-account flow is replaced on each start.
 */
#pragma once

#include <memory>

#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/WelcomeFlowCoordinatorProtocol.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Platform/ThreadChecks.h"
#include "Platform/WeakHandle.h"

namespace quarnel {

// Leads a user without an account from the welcome screen through the explanation screen into the add-account
// flow. The root view coordinator shows the welcome screen and forwards its actions here. Main queue.
class WelcomeFlowCoordinator final : public WelcomeFlowCoordinatorProtocol {
public:
    // The window, the presenter and the coordinator provider are used without null checks, so they
    // must be given.
    WelcomeFlowCoordinator(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                           std::shared_ptr<ScreenPresenter> screens,
                           std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                           std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                           std::shared_ptr<AdminConfigManagerProtocol> adminConfig,
                           std::shared_ptr<CoordinatorProviderProtocol> coordinators);

    void handleWelcomeAction(NewEnrollmentWelcomeViewModelProtocol::Action action) override;

    // The add-account flow this flow started last; none before.
    const std::shared_ptr<AddAccountFlowCoordinatorProtocol>& addAccountFlow() const { return addAccountFlow_; }
    // Replaces the kept flow without starting it or setting its completion; the next
    // startAddAccountFlow() overwrites it again.
    void setAddAccountFlow(std::shared_ptr<AddAccountFlowCoordinatorProtocol> flow) {
        addAccountFlow_ = std::move(flow);
    }

    void showSignInUsingQuarnel();
    // Asks the provider for a new flow on each call and lets go of the one kept before.
    void startAddAccountFlow();

private:
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const std::shared_ptr<ScreenPresenter> screens_;
    // This and the two configuration managers below are not read by the flow; they are held to be
    // handed to the explanation screen's model.
    const std::shared_ptr<SettingsStorageProtocol> settingsStorage_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<AdminConfigManagerProtocol> adminConfig_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> addAccountFlow_;
    const platform::SequenceChecker onMain_;
    // Declared last and so destroyed first, before the members that bound callbacks reach through
    // the flow.
    platform::WeakHandleFactory<WelcomeFlowCoordinator> weak_{*this, platform::DispatchQueue::main()};
};

}  // namespace quarnel
