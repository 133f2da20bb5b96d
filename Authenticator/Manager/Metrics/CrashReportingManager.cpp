/*
 * Turns an error into a report with the collected logs attached, and passes the user's choice
 * about crash reports on to the report service. The consent rule and the log collector are free
 * functions, so the setup coordinator applies the same ones to crashes. The manager reaches its
 * surroundings through services_, whose callbacks are run anew for each report.
 */
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"

#include <utility>

#include "Platform/Encoding.h"

namespace quarnel {

bool crashReportsAllowed(const platform::UserDefaults& standardDefaults,
                         const velk::config::VelkConfigCollection& settings) {
    // Presence is tested apart from the value, so a stored false also decides: with false here and
    // the user's setting true, the result is false.
    if (standardDefaults.hasValue("Quarnel.ReportDiagnostics")) return standardDefaults.boolForKey("Quarnel.ReportDiagnostics");
    return settings.boolValue(kReportingEnabledSettingKey, false);
}

std::string collectedLogText(const std::vector<platform::Bytes>& logFiles) {
    std::string text;
    for (const auto& file : logFiles) {
        // The check covers a whole file, so one bad byte replaces all of that file's text while
        // the files around it stay, in order.
        if (platform::encoding::isValidUtf8(file)) {
            text += platform::stringFromBytes(file);
        } else {
            text += "error parsing log line/n";
        }
    }
    return text;
}

CrashReportingManager::Services CrashReportingManager::Services::standard(
    std::shared_ptr<platform::CrashReporter> reporter, std::shared_ptr<platform::UserDefaults> standardDefaults,
    std::shared_ptr<velk::config::VelkConfigCollection> settings, std::shared_ptr<TraceId> traceIds,
    std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileDestination) {
    // The values follow the field order of Services; the nullptr is the alert. The lambdas share
    // ownership of their sources and dereference them unchecked, so only the reporter may be null.
    return Services{std::move(reporter), nullptr,
                    [standardDefaults = std::move(standardDefaults), settings = std::move(settings)] {
                        return crashReportsAllowed(*standardDefaults, *settings);
                    },
                    [traceIds = std::move(traceIds)] { return traceIds->getTraceId(); },
                    [fileDestination = std::move(fileDestination)] { return fileDestination->getLogs(); }};
}

CrashReportingManager::CrashReportingManager(std::unique_ptr<velk::sdk::VelkHTTPClient> client, Services services)
    : client_(std::move(client)), services_(std::move(services)) {}

void CrashReportingManager::setAlert(std::shared_ptr<CrashReportAlertProtocol> alert) {
    services_.alert = std::move(alert);
}

bool CrashReportingManager::userConfirmationHandler() {
    if (!services_.alert || !services_.reporter) return true;
    // The order of the buttons fixes the indexes compared below: 0 always sends, 1 sends once, 2
    // does not send. An empty result equals none of them, so no choice is passed on.
    const auto pressed = services_.alert->runModal(kMessageText, kInformativeText, {"Always send", "Send", "Don't send"});
    if (pressed == 0u) {
        services_.reporter->notifyWithUserConfirmation(platform::CrashReportUserConfirmation::alwaysSend);
    } else if (pressed == 1u) {
        services_.reporter->notifyWithUserConfirmation(platform::CrashReportUserConfirmation::send);
    } else if (pressed == 2u) {
        services_.reporter->notifyWithUserConfirmation(platform::CrashReportUserConfirmation::dontSend);
    }
    return true;
}

// Calls exactly one of the two callbacks before it returns, so both must hold a function. The text
// is built first, which reads the trace identifier and the logs even for a report that is then
// dropped.
void CrashReportingManager::sendUserReport(const std::string& title, const std::string& description,
                                           const platform::Error& error, const std::function<void()>& onSuccess,
                                           const std::function<void()>& onFailure) {
    std::string text = "Report Title: " + title + " \nReport Description: " + description +
                       "\nTraceID: " + services_.traceId() + "\n";
    text += collectedLogText(services_.logFiles());
    // Tested before consent: without a reporter, even an automatic report that is not allowed ends
    // in onFailure.
    if (!services_.reporter) {
        onFailure();
        return;
    }
    // The error's domain alone marks a report as started by the user, and such a report skips the
    // consent rule.
    const bool userStarted = error.domain() == kUserReportingErrorDomain;
    if (!userStarted && !services_.automaticReportsAllowed()) {
        onSuccess();  // handed over; the service keeps no report without consent
        return;
    }
    if (!services_.reporter->trackError(error, {{"errorReport.txt", std::move(text)}})) {
        onFailure();
        return;
    }
    onSuccess();
}

}  // namespace quarnel
