/*
 * Supplies the texts of the sign-in explanation, and reads and stores the crash-report choice.
 * Both directions of that choice ask isManaged() first, so an administrator's value shuts out
 * reading the user's setting as well as writing it. back() and next() only reach the handler, and
 * are dropped while it is empty.
 */
#include "Authenticator/View/Welcome/SignInUsingQuarnelViewModel.h"

#include <utility>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

SignInUsingQuarnelViewModel::SignInUsingQuarnelViewModel(std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                                                         std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                                         std::shared_ptr<AdminConfigManagerProtocol> adminConfig)
    : settingsStorage_(std::move(settingsStorage)),
      velkConfig_(std::move(velkConfig)),
      adminConfig_(std::move(adminConfig)) {}

QString SignInUsingQuarnelViewModel::title() const {
    return localized("howItWorks");
}

AttributedText SignInUsingQuarnelViewModel::explanation() const {
    // The same looked-up phrase is put into the sentence and then searched for in it, so the bold
    // part matches in whatever language is in use.
    const auto phrase = localized("signInWithVelkTidelock");
    return AttributedText::boldingFirstOccurrences(localized("whenYouClickTheButtonOnYourBrowser", phrase), {phrase},
                                                   kProductPhrasePixelSize);
}

QString SignInUsingQuarnelViewModel::nextTitle() const {
    return localized("next");
}

QString SignInUsingQuarnelViewModel::checkBoxTitle() const {
    return localized("automaticallySendCrashReportsToVelk");
}

bool SignInUsingQuarnelViewModel::isManaged() const {
    // Any value counts, even false: the administrator decides and the user is not asked.
    return adminConfig_->userDefaults()->hasValue(MetricsCollector::kReportDiagnosticsKey);
}

std::optional<bool> SignInUsingQuarnelViewModel::reportDiagnostics() const {
    if (isManaged()) return std::nullopt;
    return settingsStorage_->configCollection()->boolValue(SettingsStorageManager::kReportingEnabledKey, false);
}

void SignInUsingQuarnelViewModel::storeReportDiagnostics(bool report) {
    // Asked again at the moment of storing, because the administrator's value may have arrived
    // after the box was shown.
    if (isManaged()) return;
    settingsStorage_->storeReportingToggle(report);
}

void SignInUsingQuarnelViewModel::back() {
    if (handler) handler(Action::back);
}

void SignInUsingQuarnelViewModel::next() {
    if (handler) handler(Action::next);
}

}  // namespace quarnel
