/*
 * Supplies the restart screen's localized texts and carries out its actions. Quitting goes through
 * the metrics logger and then the application; both help links meet in open(), which parses the
 * address, hands it to platform::Workspace and logs a failed result. The application and the
 * metrics logger are used without a null check, so both must be set at construction.
 */
#include "Authenticator/View/Recovery/RestartQuarnelViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

#ifndef VELK_RESTART_HELP_URL
// A build can define this macro to replace the address; the value must be a quoted string, since
// it initialises a const char*.
#define VELK_RESTART_HELP_URL "https://help.velk.com/quarnel/restart"
#endif
#ifndef VELK_UPDATE_HELP_URL
#define VELK_UPDATE_HELP_URL "https://help.velk.com/quarnel/update-operating-system"
#endif

namespace quarnel {

const char* const RestartQuarnelViewModel::kRestartHelpURL = VELK_RESTART_HELP_URL;
const char* const RestartQuarnelViewModel::kUpdateHelpURL = VELK_UPDATE_HELP_URL;

RestartQuarnelViewModel::RestartQuarnelViewModel(std::shared_ptr<ApplicationProtocol> app,
                                                 platform::Workspace::Opener opener,
                                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                 std::shared_ptr<MetricsCollectorProtocol> metrics)
    : application(std::move(app)),
      workspace(std::move(opener)),
      log(std::move(logger)),
      metricsLogger(std::move(metrics)) {}

QString RestartQuarnelViewModel::title() const {
    return localized("aMacOSTouchIDErrorOccurred");
}

QString RestartQuarnelViewModel::message() const {
    return localized("restartAppMessage");
}

QString RestartQuarnelViewModel::quitTitle() const {
    return localized("quitQuarnel");
}

QString RestartQuarnelViewModel::restartHelpTitle() const {
    return localized("howToQuitAndRestartQuarnel");
}

QString RestartQuarnelViewModel::updateHelpTitle() const {
    return localized("howToUpdateYourMacOSVersion");
}

void RestartQuarnelViewModel::quit() {
    // The event is recorded first, because once terminate is called the process may end before
    // anything later runs.
    metricsLogger->trackEvent(UsageEventName::quitQNOnRestartScreen, "info",
                              {{"value", "Quit App by clicking Quit QN button"}}, nullptr);
    application->terminate(this);
}

void RestartQuarnelViewModel::openRestartHelp() {
    open(kRestartHelpURL, "Not able to open restart App help link in default browser");
}

void RestartQuarnelViewModel::openUpdateHelp() {
    open(kUpdateHelpURL, "Not able to open update OS version help link in default browser");
}

void RestartQuarnelViewModel::open(const char* address, const char* failure) {
    const auto url = platform::Url::parse(address);
    if (!url) return;
    // The callback shares ownership of the logger and does not capture this view model, so it can
    // run after the model is gone. It keeps failure as a bare pointer, so callers must pass text
    // that outlives it, as string literals do.
    platform::Workspace::open(*url, workspace, [logger = log, failure](bool opened) {
        if (!opened) VELK_LOG_ERROR(logger, "Link Clicked", std::string(failure));
    });
}

}  // namespace quarnel
