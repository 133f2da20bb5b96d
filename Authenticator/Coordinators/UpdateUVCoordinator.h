#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Error.h"
#include "Platform/ThreadChecks.h"
#include "VelkLogger/VelkLoggerProtocol.h"

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// Why the user-verification flow ended without a change and without an error of its own.
class UpdateUVError : public platform::Error {
public:
    enum class Kind { updateReset };
    static constexpr const char* kDomain = "Quarnel.UpdateUVError";

    UpdateUVError(Kind kind = Kind::updateReset);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Turns fingerprint verification on or off for one account: the enrollment manager signs the user in again and
// changes the enrollment at the org, this flow decides whether the change is possible, asks, copes with a reader
// that is missing, without fingerprints or behind a closed lid, shows progress and the outcome, and keeps the
// records and the account in step. A reset enrollment is enrolled again through the add-account flow instead.
//
// Main thread. Callbacks given to screens, the enrollment manager, the sync, the add-account flow and the lid task
// hold the flow weakly; the caller keeps it alive. Some paths end without calling the completion: no enrollment,
// verification required and on (a message only), and leaving the lid or set-up screen with back.
class UpdateUVCoordinator final : public UpdateUVCoordinatorProtocol,
                                  public std::enable_shared_from_this<UpdateUVCoordinator> {
public:
    struct Services {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<EnrollmentChangesProtocol> enrollmentManager;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<SyncManagerProtocol> syncManager;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<ScreenPresenter> presenter;
    };

    UpdateUVCoordinator(Services services, std::shared_ptr<VelkAccount> account);

    void start(FlowCompletion completion) override;

    const std::shared_ptr<VelkAccount>& account() const { return account_; }
    const EnrollmentChangesProtocol::Enrollment& enrollment() const { return enrollment_; }
    const std::optional<std::string>& contentViewTag() const { return contentViewTag_; }
    const std::shared_ptr<AddAccountFlowCoordinatorProtocol>& addAccountFlow() const { return addAccountFlow_; }
    const std::shared_ptr<BiometricLidOpenTaskProtocol>& lidOpenTask() const { return lidOpenTask_; }

private:
    // The usage context for the scenario over the base (made now), naming the account's records once the stores have
    // read them off the main queue; made runs with it, on the main queue, while the flow lives.
    void makeContext(ScenarioName scenarioName, const Context* baseContext,
                     std::function<void(UpdateUVCoordinator&, std::shared_ptr<Context>)> made);
    bool checkForEnrollment();
    // Pops back to where the flow started and calls the completion (updateReset when no result is given); nothing
    // once it has finished.
    void finishFlow(std::optional<FlowResult> result, bool animated);
    void startReEnrollFlow();

    void showDisableConfirmation();
    // Each reads the fingerprint reader's state off the main queue, then goes on with it.
    void disableUVConfirmed();
    void disableUVConfirmed(TouchIDState::Case state);
    // With a reader's state that allows the change and the change's usage context: the sync, then the request, or
    // first the lid prompt with the lid closed.
    void disableOrWaitForTheLid(TouchIDState::Case state, std::shared_ptr<Context> context);
    void showDisablingScreen();
    void disableUV(std::shared_ptr<Context> baseContext);
    void handleDisableUVSuccess(const std::shared_ptr<Context>& baseContext);
    void showUVDisabledMessage();
    void handleDisableUVFailure(const EnrollmentError& error);

    void showCheckYourBrowser();

    void startEnableUVFlow();
    void startEnableUVFlow(TouchIDState::Case state);
    void ensureFingerprintAdded(TouchIDState::Case state, std::function<void()> then);
    void enableUV(std::shared_ptr<Context> baseContext);
    void handleEnableUVSuccess(const EnrollmentChangesProtocol::Enrollment& updated,
                               const std::shared_ptr<Context>& baseContext);
    void showUVEnabledScreen();
    void handleEnableUVFailure(const EnrollmentError& error);
    // The message or log line an enrollment-manager failure calls for; other failures ask to try again.
    void reportFailure(const EnrollmentError& error, const char* eventName, const char* tryAgainMessage);

    // Stores the user's record with or without its key and clears the user's warning signs, off the main queue;
    // stored runs on the main queue after it, while the flow lives.
    void storeUserVerificationKey(bool hasKey, std::shared_ptr<const Context> context,
                                  std::function<void(UpdateUVCoordinator&)> stored);
    void popContentView();

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const Services services_;
    const std::shared_ptr<VelkAccount> account_;
    EnrollmentChangesProtocol::Enrollment enrollment_;
    FlowCompletion completion_;
    std::optional<std::string> contentViewTag_;
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> addAccountFlow_;
    std::shared_ptr<BiometricLidOpenTaskProtocol> lidOpenTask_;
};

}  // namespace quarnel
