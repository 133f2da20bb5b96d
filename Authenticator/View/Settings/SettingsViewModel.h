#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// The colour scheme an appearance setting forces on the application: DARK dark, LIGHT light, SYSTEM none (the
// desktop's preference decides).
std::optional<ColorScheme> forcedSchemeFor(Appearance appearance);

// The model behind the settings screen: the theme, applied to the whole application at once and stored; the
// diagnostics choice, stored, and locked when an administrator manages it; whether the settings offer device
// health, and whether device health is shown in their place. The settings are read once, when the model is made.
// Made and used on the main thread; every property is written there and announces its change.
class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canChangeDiagnostics READ canChangeDiagnostics NOTIFY canChangeDiagnosticsChanged)
    Q_PROPERTY(bool reportDiagnostics READ reportDiagnostics WRITE setReportDiagnostics NOTIFY reportDiagnosticsChanged)
    Q_PROPERTY(quarnel::Appearance selectedTheme READ selectedTheme WRITE selectTheme NOTIFY selectedThemeChanged)
    Q_PROPERTY(bool deviceHealthEnabled READ deviceHealthEnabled NOTIFY deviceHealthEnabledChanged)
    Q_PROPERTY(bool showDeviceHealth READ showDeviceHealth NOTIFY showDeviceHealthChanged)

public:
    // Reads the settings (loadSettings). The main window is absent when the screen is not in it.
    SettingsViewModel(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                      std::shared_ptr<ApplicationProtocol> application,
                      std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                      std::shared_ptr<VelkConfigManagerProtocol> config,
                      std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                      std::shared_ptr<AdminConfigManagerProtocol> adminConfig);

    // The diagnostics check box is enabled. Only ever goes from true to false.
    bool canChangeDiagnostics() const { return canChangeDiagnostics_; }
    // The diagnostics check box is ticked.
    bool reportDiagnostics() const { return reportDiagnostics_; }
    // The check box's write: a value other than the present one is taken and stored (usage events follow it at
    // once); the present value changes nothing.
    void setReportDiagnostics(bool report);
    Appearance selectedTheme() const { return selectedTheme_; }
    // The theme picker's write: a theme other than the selected one is selected, applied to the application and
    // stored; the selected one changes nothing.
    void selectTheme(Appearance theme);
    // The settings offer the device-health link.
    bool deviceHealthEnabled() const { return deviceHealthEnabled_; }
    // Device health is shown in place of the settings.
    bool showDeviceHealth() const { return showDeviceHealth_; }
    // The device-health link: shows device health when the settings offer it.
    void openDeviceHealth();
    // The settings header's Back: the main window goes back one screen, away from the settings; nothing without
    // a window or its content.
    void closeSettings();
    // Device health's back action: device health shown in place of the settings gives way to them; shown on its
    // own, the main window goes back one screen.
    void back();

    // Reads the managed and stored settings: the diagnostics choice (an administrator's value wins and locks
    // it), the theme (an unknown stored text is SYSTEM) and whether device health is offered (enabled, and at
    // least one account; the accounts are not asked for when it is disabled).
    void loadSettings();

Q_SIGNALS:
    void canChangeDiagnosticsChanged(bool canChange);
    void reportDiagnosticsChanged(bool report);
    void selectedThemeChanged(quarnel::Appearance theme);
    void deviceHealthEnabledChanged(bool enabled);
    void showDeviceHealthChanged(bool show);

private:
    void popMainWindow();
    void setCanChangeDiagnostics(bool canChange);
    void setReportDiagnosticsValue(bool report);
    void setSelectedTheme(Appearance theme);
    void setDeviceHealthEnabled(bool enabled);
    void setShowDeviceHealth(bool show);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const std::shared_ptr<ApplicationProtocol> application_;
    const std::shared_ptr<SettingsStorageProtocol> settingsStorage_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager_;
    const std::shared_ptr<AdminConfigManagerProtocol> adminConfig_;

    bool canChangeDiagnostics_ = true;
    bool reportDiagnostics_ = false;
    Appearance selectedTheme_ = Appearance::SYSTEM;
    bool deviceHealthEnabled_ = false;
    bool showDeviceHealth_ = false;
};

}  // namespace quarnel
