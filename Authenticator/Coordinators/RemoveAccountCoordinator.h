#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Error.h"
#include "Platform/ThreadChecks.h"
#include "VelkLogger/VelkLoggerProtocol.h"

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// Why an account was not removed as asked: the user cancelled, or the org's deletion failed (even when the account
// was then removed from the device).
class RemoveAccountError : public platform::Error {
public:
    enum class Kind { removeReset };
    static constexpr const char* kDomain = "Quarnel.RemoveAccountError";

    RemoveAccountError(Kind kind = Kind::removeReset);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Removes one account at the user's request: asks, waits for the lid when the fingerprint reader is behind a
// closed one, has the enrollment manager delete the enrollment at the org (a browser sign-in) and on the device,
// keeps the org's default account consistent, reloads the list and returns the window to its first screen. Every
// ending calls the completion once and pops to the first screen.
//
// Main thread; callbacks hold the flow weakly and reach it on the main queue. The caller keeps the flow alive.
class RemoveAccountCoordinator final : public RemoveAccountCoordinatorProtocol,
                                       public std::enable_shared_from_this<RemoveAccountCoordinator> {
public:
    struct Services {
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<EnrollmentChangesProtocol> enrollmentManager;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<ScreenPresenter> presenter;
    };

    RemoveAccountCoordinator(Services services, std::shared_ptr<VelkAccount> account);

    void start(FlowCompletion completion) override;

    const std::shared_ptr<VelkAccount>& account() const { return account_; }
    const std::shared_ptr<BiometricLidOpenTaskProtocol>& lidOpenTask() const { return lidOpenTask_; }

private:
    // Reads the fingerprint reader's state off the main queue, then the removal's usage context (the account's
    // records, read off the main queue), then goes on with both.
    void proceed();
    void proceed(const TouchIDState& state, std::shared_ptr<Context> context);
    void removeAccount(std::shared_ptr<Context> baseContext);
    void handleRemoveSuccess(const std::shared_ptr<Context>& baseContext);
    void handleDeleteFailure(bool deleteLocally);
    // Whether the org's default account is to be cleared with this account gone, given the org's stored record and
    // the device's accounts.
    bool clearsDefaultAccount(const std::optional<Org>& org,
                              const std::vector<std::shared_ptr<VelkAccount>>& accounts) const;
    // Clears the org's default account first when asked, then removes the account from the device.
    void settleDefaultAccount(bool clear, const std::shared_ptr<Context>& baseContext);
    // Removes the account from this device, then rebuilds the account list, both off the main queue; then goes on.
    void removeFromDevice(std::function<void(RemoveAccountCoordinator&)> then);
    // Back to the first screen, and the completion.
    void finish(FlowResult result);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const Services services_;
    const std::shared_ptr<VelkAccount> account_;
    FlowCompletion completion_;
    std::shared_ptr<BiometricLidOpenTaskProtocol> lidOpenTask_;
};

}  // namespace quarnel
