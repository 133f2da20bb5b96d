#include "Authenticator/Coordinators/KeysCorruptedCoordinator.h"

#include "Authenticator/Coordinators/LaunchMetrics.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

constexpr const char* kLogEventName = "Start Up";

// Both recovery screens start with a report not yet sent, over the crash-report manager.
template <class ViewModel>
std::shared_ptr<ViewModel> makeReportViewModel(const std::shared_ptr<CrashReportingProtocol>& crashReporting) {
    return std::make_shared<ViewModel>(crashReporting);
}

}  // namespace

KeysCorruptedCoordinator::KeysCorruptedCoordinator(Dependencies dependencies)
    : services_(std::move(dependencies)),
      resetQueue_(platform::DispatchQueue::createWithOwnThreads("com.velk.quarnel.key-reset")),
      onMain_(platform::DispatchQueue::main()) {}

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
    onMain_.check();
    if (resetUnderWay_) return;  // a second press while the first reset runs asks for nothing more
    resetUnderWay_ = true;
    // The wipe, the new key pair and the SDK's set-up wait on the disk and the Secret Service: one step off the
    // main queue, whose outcome comes back to it once.
    auto finish = platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                                        [](KeysCorruptedCoordinator& self, bool keysReplaced) {
                                            self.finishReset(keysReplaced);
                                        });
    resetQueue_->async([userDefaults = services_.userDefaults, keychain = services_.keychain,
                        devicesSDK = services_.devicesSDK, log = services_.log, finish = std::move(finish)] {
        finish(replaceKeys(*userDefaults, *keychain, *devicesSDK, log));
    });
}

bool KeysCorruptedCoordinator::replaceKeys(UserDefaultsManagerProtocol& userDefaults, KeychainManager& keychain,
                                           DevicesSDKWrapperProtocol& devicesSDK,
                                           const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    // The wipe answers whether the suite's own key pair could be deleted; the suite itself is gone either way.
    (void)userDefaults.cleanupUserDefaults();
    // A keychain that no master key opens takes no new pair: it is set aside (kept, under another name) and made anew.
    (void)keychain.setAsideUnopenableKeychain();
    // The old halves go first: a damaged half left beside the new pair would still answer the first-match
    // lookups, and the next launch would find the keys broken again.
    if (!keychain.deleteKey()) {
        VELK_LOG_WARNING(log, kLogEventName, "No earlier key pair to remove, or it could not be removed");
    }
    try {
        (void)keychain.makeNewKeyPair();
    } catch (const platform::Error& failure) {
        VELK_LOG_ERROR(log, kLogEventName, "The key pair could not be made again: " + failure.description());
        return false;
    }
    (void)devicesSDK.initializeSDK(log);  // a failed set-up is logged by the wrapper
    return true;
}

void KeysCorruptedCoordinator::finishReset(bool keysReplaced) {
    onMain_.check();
    resetUnderWay_ = false;
    if (!keysReplaced) {
        showAdminSupportNeeded();
        return;
    }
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
