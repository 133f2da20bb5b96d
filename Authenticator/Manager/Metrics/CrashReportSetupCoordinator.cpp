/*
 * Connects the crash report service to the app: start() registers this object as its delegate,
 * routes the confirmation question to crashReporting_, then installs the signal handlers and works
 * through pending reports. The service's later questions are answered from the settings and log
 * files as they stand when it asks.
 */
#include "Authenticator/Manager/Metrics/CrashReportSetupCoordinator.h"

#include <utility>

#include "Authenticator/Manager/Metrics/CrashReportingManager.h"

namespace quarnel {

CrashReportSetupCoordinator::CrashReportSetupCoordinator(
    std::shared_ptr<CrashReportingProtocol> crashReporting, std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
    std::shared_ptr<SettingsStorageProtocol> settingsStorage,
    std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileLogger, std::shared_ptr<platform::CrashReporter> reporter,
    std::shared_ptr<AdminConfigManagerProtocol> adminConfig)
    : crashReporting_(std::move(crashReporting)),
      velkConfig_(std::move(velkConfig)),
      settingsStorage_(std::move(settingsStorage)),
      fileLogger_(std::move(fileLogger)),
      reporter_(std::move(reporter)),
      adminConfig_(std::move(adminConfig)) {}

void CrashReportSetupCoordinator::start() {
    if (!reporter_) return;  // no container: nothing can be kept
    // The delegate and the handler go in before processPendingReports(), so both are in place when
    // old reports are handled. weak_from_this() is empty unless a shared_ptr already owns the
    // coordinator.
    reporter_->setDelegate(weak_from_this());
    // Holds the manager weakly, so the service does not keep it alive; once it is gone the answer
    // is false.
    reporter_->setUserConfirmationHandler(
        [reporting = std::weak_ptr<CrashReportingProtocol>(crashReporting_)] {
            const auto owner = reporting.lock();
            return owner ? owner->userConfirmationHandler() : false;
        });
    (void)reporter_->installSignalHandlers();  // a failure is logged by the service; reporting goes on without
    (void)reporter_->processPendingReports();
}

bool CrashReportSetupCoordinator::shouldProcessErrorReport() {
    return crashReportsAllowed(*adminConfig_->userDefaults(), *settingsStorage_->configCollection());
}

std::optional<std::vector<platform::ErrorAttachment>> CrashReportSetupCoordinator::attachmentsWithCrashes() {
    // Without a logger the list is empty and the attachment is still made, with empty text.
    const auto logFiles = fileLogger_ ? fileLogger_->getLogs() : std::vector<platform::Bytes>{};
    return std::vector<platform::ErrorAttachment>{{"logFile.txt", collectedLogText(logFiles)}};
}

}  // namespace quarnel
