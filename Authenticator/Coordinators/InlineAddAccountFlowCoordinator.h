#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// The offer to add an account during a sign-in for an org the device has no account of. It ends with the user
// declining (`cancelled`), or hands over to an add-account flow with the org filled in, whose result goes
// straight to this flow's completion. Made for one sign-in; the sign-in's flow keeps it.
//
// Lives on the main queue, start() included.
class InlineAddAccountFlowCoordinator final : public InlineAddAccountFlowCoordinatorProtocol,
                                              public std::enable_shared_from_this<InlineAddAccountFlowCoordinator> {
public:
    struct Services {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<ScreenPresenter> screens;
        std::shared_ptr<SettingsStorageProtocol> settingsStorage;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        std::shared_ptr<AdminConfigManagerProtocol> adminConfig;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
    };

    // orgURL: the challenge's org URL; appName: the application that asked for the sign-in, if named.
    InlineAddAccountFlowCoordinator(Services services, const std::string& orgURL, std::optional<std::string> appName);

    void setCompletion(AddAccountCompletion completion) override { completion_ = std::move(completion); }
    void start() override;

    // The org's origin (scheme, host and port), normalised as org URLs are written: where the user signs in, so
    // that two orgs on one host stay apart. None for a blank org URL.
    const std::optional<std::string>& orgURL() const { return orgURL_; }
    // The host the screens name.
    const std::string& orgHost() const { return orgHost_; }
    const std::optional<std::string>& appName() const { return appName_; }
    // The add-account flow once the user went on; none before.
    const std::shared_ptr<AddAccountFlowCoordinatorProtocol>& addAccountFlow() const { return addAccountFlow_; }

private:
    void showWelcome();
    void showSignInUsingQuarnel();
    void showAddAccountScreen();
    void startAddAccountFlow();
    void decline();
    void pop();

    const Services services_;
    const std::optional<std::string> orgURL_;
    const std::string orgHost_;
    const std::optional<std::string> appName_;
    AddAccountCompletion completion_;
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> addAccountFlow_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
