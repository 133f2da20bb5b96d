#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Platform/CrashReporter.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"

namespace quarnel {

class CrashReportSetupCoordinatorProtocol {
public:
    virtual ~CrashReportSetupCoordinatorProtocol() = default;
    virtual void start() = 0;
};

// Starts the report service at launch and answers its questions: whether a crash report may be kept (the
// consent rule) and what goes with it ("logFile.txt", the log files' text). The launch calls start() once, on
// the main queue, which may ask the user about reports of an earlier crash.
class CrashReportSetupCoordinator : public CrashReportSetupCoordinatorProtocol,
                                    public platform::CrashReporterDelegate,
                                    public std::enable_shared_from_this<CrashReportSetupCoordinator> {
public:
    CrashReportSetupCoordinator(std::shared_ptr<CrashReportingProtocol> crashReporting,
                                std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                                std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileLogger,
                                std::shared_ptr<platform::CrashReporter> reporter,
                                std::shared_ptr<AdminConfigManagerProtocol> adminConfig);

    void start() override;

    bool shouldProcessErrorReport() override;
    std::optional<std::vector<platform::ErrorAttachment>> attachmentsWithCrashes() override;

private:
    const std::shared_ptr<CrashReportingProtocol> crashReporting_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<SettingsStorageProtocol> settingsStorage_;
    const std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileLogger_;
    const std::shared_ptr<platform::CrashReporter> reporter_;
    const std::shared_ptr<AdminConfigManagerProtocol> adminConfig_;
};

}  // namespace quarnel
