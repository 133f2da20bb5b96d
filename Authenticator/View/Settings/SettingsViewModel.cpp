/*
 * Holds the state behind the settings screens and passes user choices on to storage, the
 * application and the main window. Construction loads the state; after that, public actions change
 * it through small setters that emit a signal only on a real change, and the views follow those
 * signals. The device-health flag may arrive later, when the account read answers.
 */
#include "Authenticator/View/Settings/SettingsViewModel.h"

#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"

namespace quarnel {

// An empty result means that no scheme is forced: DARK gives ColorScheme::dark, while SYSTEM gives
// nullopt.
std::optional<ColorScheme> forcedSchemeFor(Appearance appearance) {
    switch (appearance) {
        case Appearance::DARK:
            return ColorScheme::dark;
        case Appearance::LIGHT:
            return ColorScheme::light;
        case Appearance::SYSTEM:
            return std::nullopt;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer, which is
    // then treated like SYSTEM.
    return std::nullopt;
}

SettingsViewModel::SettingsViewModel(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                     std::shared_ptr<ApplicationProtocol> application,
                                     std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                                     std::shared_ptr<VelkConfigManagerProtocol> config,
                                     std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                                     std::shared_ptr<AdminConfigManagerProtocol> adminConfig)
    : mainWindow_(std::move(mainWindow)),
      application_(std::move(application)),
      settingsStorage_(std::move(settingsStorage)),
      velkConfig_(std::move(config)),
      enrollmentManager_(std::move(enrollmentManager)),
      adminConfig_(std::move(adminConfig)) {
    loadSettings();
}

void SettingsViewModel::loadSettings() {
    onMain_.check();
    const auto& managed = *adminConfig_->userDefaults();
    const auto& stored = *settingsStorage_->configCollection();
    // A managed value takes precedence over the stored one and locks the choice. Loading uses the
    // plain setters, so nothing read here is written back to storage.
    if (managed.hasValue(MetricsCollector::kReportDiagnosticsKey)) {
        setReportDiagnosticsValue(managed.boolForKey(MetricsCollector::kReportDiagnosticsKey));
        setCanChangeDiagnostics(false);
    } else {
        setReportDiagnosticsValue(stored.boolValue(SettingsStorageManager::kReportingEnabledKey, false));
    }

    const auto themeText = stored.string(SettingsStorageManager::kAppearanceKey, rawValue(Appearance::SYSTEM));
    // A missing entry reads as SYSTEM's raw text, and text that matches no theme falls back to
    // SYSTEM too.
    setSelectedTheme(appearanceFromRawValue(themeText).value_or(Appearance::SYSTEM));

    // Device health needs an account: off until the accounts, read off the main queue, answer.
    if (!velkConfig_->isDeviceHealthEnabled()) return;
    enrollmentManager_->readAccounts(
        [self = QPointer<SettingsViewModel>(this)](const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
            // The answer may come after this object is destroyed; the QPointer is then null and
            // the answer is dropped.
            if (self) self->setDeviceHealthEnabled(!accounts.empty());
        });
}

void SettingsViewModel::setReportDiagnostics(bool report) {
    onMain_.check();
    // This also ends the loop with the check box: ticking it calls here with true, the change
    // signal sets the box to true again, and as nothing changes there the box emits no second
    // toggle.
    if (report == reportDiagnostics_) return;
    setReportDiagnosticsValue(report);
    settingsStorage_->storeReportingToggle(report);
}

void SettingsViewModel::selectTheme(Appearance theme) {
    onMain_.check();
    if (theme == selectedTheme_) return;
    setSelectedTheme(theme);
    // Applied only on a new choice, since choosing the current theme has already returned. Loading
    // a stored theme does not pass through here.
    application_->setAppearance(forcedSchemeFor(theme));
    settingsStorage_->storeAppearance(theme);
}

void SettingsViewModel::openDeviceHealth() {
    onMain_.check();
    if (deviceHealthEnabled_) setShowDeviceHealth(true);
}

void SettingsViewModel::closeSettings() {
    onMain_.check();
    popMainWindow();
}

void SettingsViewModel::back() {
    onMain_.check();
    // The flag must be tested before it is cleared. With device health shown, back only clears the
    // flag and the settings return; with it hidden, the window's content is popped and the next
    // call changes nothing.
    if (!showDeviceHealth_) popMainWindow();
    setShowDeviceHealth(false);
}

void SettingsViewModel::popMainWindow() {
    // Without a main window or a content view there is nothing to pop, and the call does nothing.
    if (!mainWindow_) return;
    if (auto* contentView = mainWindow_->windowContentView()) contentView->pop(false);
}

void SettingsViewModel::setCanChangeDiagnostics(bool canChange) {
    if (canChange == canChangeDiagnostics_) return;
    // Here and in the setters below, the field is assigned before the signal is emitted, so a
    // directly connected slot that reads the model sees the new value.
    canChangeDiagnostics_ = canChange;
    emit canChangeDiagnosticsChanged(canChange);
}

void SettingsViewModel::setReportDiagnosticsValue(bool report) {
    if (report == reportDiagnostics_) return;
    reportDiagnostics_ = report;
    emit reportDiagnosticsChanged(report);
}

void SettingsViewModel::setSelectedTheme(Appearance theme) {
    if (theme == selectedTheme_) return;
    selectedTheme_ = theme;
    emit selectedThemeChanged(theme);
}

void SettingsViewModel::setDeviceHealthEnabled(bool enabled) {
    if (enabled == deviceHealthEnabled_) return;
    deviceHealthEnabled_ = enabled;
    emit deviceHealthEnabledChanged(enabled);
}

void SettingsViewModel::setShowDeviceHealth(bool show) {
    if (show == showDeviceHealth_) return;
    showDeviceHealth_ = show;
    emit showDeviceHealthChanged(show);
}

}  // namespace quarnel
