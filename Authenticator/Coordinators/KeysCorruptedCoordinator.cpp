#include "Authenticator/Coordinators/KeysCorruptedCoordinator.h"

#include "Authenticator/Coordinators/LaunchMetrics.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Platform/BoundCallback.h"

namespace quarnel {

namespace {

constexpr const char* kLogEventName = "Start Up";

// Both recovery screens start with a report not yet sent, over the crash-report manager.
template <class ViewModel>
std::shared_ptr<ViewModel> makeReportViewModel(const std::shared_ptr<CrashReportingProtocol>& crashReporting) {
    return std::make_shared<ViewModel>(crashReporting);
}

}  // namespace

KeysCorruptedCoordinator::KeysCorruptedCoordinator(Dependencies dependencies) : services_(std::move(dependencies)) {}

void KeysCorruptedCoordinator::handlePotentialKeyCorruptionAction(PotentialKeyCorruptionViewModel::Action action) {
    switch (action) {
        case PotentialKeyCorruptionViewModel::Action::quit:
            services_.application->terminate(nullptr);
            break;
        case PotentialKeyCorruptionViewModel::Action::alreadyRestarted:
            proceed();
            break;
    }
}

void KeysCorruptedCoordinator::proceed() {
    // The wipe answers whether the suite's own key pair could be deleted; the suite itself is gone either way.
    (void)services_.userDefaults->cleanupUserDefaults();
    // The old halves go first: a damaged half left beside the new pair would still answer the first-match
    // lookups, and the next launch would find the keys broken again.
    if (!services_.keychain->deleteKey()) {
        VELK_LOG_WARNING(services_.log, kLogEventName, "No earlier key pair to remove, or it could not be removed");
    }
    try {
        (void)services_.keychain->makeNewKeyPair();
    } catch (const platform::Error& failure) {
        VELK_LOG_ERROR(services_.log, kLogEventName, "The key pair could not be made again: " + failure.description());
        showAdminSupportNeeded();
        return;
    }
    (void)services_.devicesSDK->initializeSDK(services_.log);  // a failed set-up is logged by the wrapper
    if (services_.velkConfig->isLoopbackEnabled()) services_.loopbackServer->start();
    recordLaunchMetrics(*services_.metricsLogger, *services_.settingsStorage, *services_.traceIds);
    services_.metricsLogger->trackEvent(UsageEventName::keyRemediationFlowCompleted, "info", {}, nullptr);
    VELK_LOG_INFO(services_.log, kLogEventName, "sdk initialization complete");
    showAccountRecovery();
}

void KeysCorruptedCoordinator::showAccountRecovery() {
    auto viewModel = makeReportViewModel<AccountRecoveryViewModel>(services_.crashReporting);
    viewModel->handler = platform::bindToOwner(
        weak_from_this(), [](KeysCorruptedCoordinator& self, AccountRecoveryViewModel::Action action) {
            switch (action) {
                case AccountRecoveryViewModel::Action::back:
                    self.pop();
                    break;
                case AccountRecoveryViewModel::Action::addAccount:
                    if (auto* content = self.services_.mainWindow->windowContentView()) content->popToRoot(false);
                    break;
                case AccountRecoveryViewModel::Action::reportedIssue:
                    self.showReportOutcome(true);
                    break;
                case AccountRecoveryViewModel::Action::reportIssueFailed:
                    self.showReportOutcome(false);
                    break;
            }
        });
    pushViewFromNib<AccountRecoveryView>(*services_.presenter, std::move(viewModel));
}

void KeysCorruptedCoordinator::showAdminSupportNeeded() {
    auto viewModel = makeReportViewModel<AdminSupportNeededViewModel>(services_.crashReporting);
    viewModel->handler = platform::bindToOwner(
        weak_from_this(), [](KeysCorruptedCoordinator& self, AdminSupportNeededViewModel::Action action) {
            switch (action) {
                case AdminSupportNeededViewModel::Action::back:
                    self.pop();
                    break;
                case AdminSupportNeededViewModel::Action::reportedIssue:
                    self.showReportOutcome(true);
                    break;
                case AdminSupportNeededViewModel::Action::reportIssueFailed:
                    self.showReportOutcome(false);
                    break;
            }
        });
    pushViewFromNib<AdminSupportNeededView>(*services_.presenter, std::move(viewModel));
}

void KeysCorruptedCoordinator::pop() {
    if (auto* content = services_.mainWindow->windowContentView()) content->pop(false);
}

void KeysCorruptedCoordinator::showReportOutcome(bool submitted) {
    if (submitted) {
        EphemeralMessageOverlay::show(localized("reportSubmittedThankYouForReportingAnIssue"), Palette::greenSuccess(),
                                      Palette::icoSuccess(), services_.mainWindow);
    } else {
        EphemeralMessageOverlay::show(localized("somethingWentWrongThereWasAProblemUploadingSystemLogs"),
                                      Palette::redButtonColor(), Palette::icoExclamation(), services_.mainWindow);
    }
}

}  // namespace quarnel
