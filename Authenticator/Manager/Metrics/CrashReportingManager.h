#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "Platform/Bytes.h"
#include "Platform/CrashReporter.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"

namespace quarnel {

inline constexpr const char* kReportingEnabledSettingKey = "Quarnel.Settings.ReportingEnabled";

// Whether crash reports may be kept: an administrator's "Quarnel.ReportDiagnostics" decides when the standard
// defaults hold it; otherwise the user's "Quarnel.Settings.ReportingEnabled" setting, off when absent.
bool crashReportsAllowed(const platform::UserDefaults& standardDefaults,
                         const velk::config::VelkConfigCollection& settings);

// The log files' text, one after the other; a file that is not UTF-8 is replaced by "error parsing log line/n".
std::string collectedLogText(const std::vector<platform::Bytes>& logFiles);

// The crash-report alert: the index of the button pressed, or none for any other end of the modal session.
// The shell shows it with Qt; main queue only.
class CrashReportAlertProtocol {
public:
    virtual ~CrashReportAlertProtocol() = default;
    virtual std::optional<std::size_t> runModal(const std::string& messageText, const std::string& informativeText,
                                                const std::vector<std::string>& buttons) = 0;
};

// Hands error reports to the report service and asks the user about crash reports.
//
// An error report is the text "Report Title: ... \nReport Description: ...\nTraceID: ...\n" followed by the
// application's log files, as "errorReport.txt". A report the user starts is kept; the store's own reports (a
// wipe, a failed encryption) are kept only when crash reports are allowed, and are otherwise handed over and
// dropped by the service's rule.
class CrashReportingManager : public CrashReportingProtocol {
public:
    struct Services {
        std::shared_ptr<platform::CrashReporter> reporter;      // null: reports cannot be kept
        std::shared_ptr<CrashReportAlertProtocol> alert;        // null: no one to ask
        std::function<bool()> automaticReportsAllowed;          // the consent rule, read per report
        std::function<std::string()> traceId;                   // the installation's identifier
        std::function<std::vector<platform::Bytes>()> logFiles; // the shared file destination's files

        // Over what the composition root read: the report service, the consent rule over the standard defaults
        // and the remote settings, the installation's identifier and the file destination's files; no alert until
        // the shell gives one.
        static Services standard(std::shared_ptr<platform::CrashReporter> reporter,
                                 std::shared_ptr<platform::UserDefaults> standardDefaults,
                                 std::shared_ptr<velk::config::VelkConfigCollection> settings,
                                 std::shared_ptr<TraceId> traceIds,
                                 std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileDestination);
    };

    CrashReportingManager(std::unique_ptr<velk::sdk::VelkHTTPClient> client, Services services);

    static constexpr const char* kMessageText = "Quarnel has encountered a problem and had to close";
    static constexpr const char* kInformativeText =
        "Quarnel has created an error report that you can send to help us improve Quarnel. We will treat this report "
        "as confidential and anonymous.";

    void setAlert(std::shared_ptr<CrashReportAlertProtocol> alert);
    bool userConfirmationHandler() override;
    void sendUserReport(const std::string& title, const std::string& description, const platform::Error& error,
                        const std::function<void()>& onSuccess, const std::function<void()>& onFailure) override;

private:
    // Kept for the service's future upload; no operation here uses it.
    const std::unique_ptr<velk::sdk::VelkHTTPClient> client_;
    Services services_;
};

}  // namespace quarnel
