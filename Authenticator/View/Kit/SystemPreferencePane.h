#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quarnel {

// The desktop settings the application can open for a remediation.
enum class SystemPreferenceType { unknown, touchID, password, softwareUpdate };

// A program and its arguments, started without a shell.
struct SettingsCommand {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsCommand&) const = default;
};

// Opens the desktop's own settings tool for a remediation: fingerprints ("Touch ID"), the screen lock and its
// password, software updates. The tool depends on the desktop named by XDG_CURRENT_DESKTOP (GNOME and KDE
// Plasma); on another desktop, the GNOME or else the KDE tool when one is installed. Main thread.
class SystemPreferencePane {
public:
    // Starts a command; true when it started.
    using Launcher = std::function<bool(const SettingsCommand&)>;

    SystemPreferencePane() = delete;

    // True when a tool was started; false for `unknown`, where no tool is installed and where it did not start
    // (logged).
    static bool openTouchIDSettings();
    static bool open(SystemPreferenceType type);

    // What the user can do by hand where no tool opens: the localised advice for a settings location.
    static QString manualSteps(SystemPreferenceType type);

    // The command for a settings location on a desktop (XDG_CURRENT_DESKTOP's value, a ":"-separated list);
    // none for `unknown` and for desktops without a known tool.
    static std::optional<SettingsCommand> command(SystemPreferenceType type, const QString& currentDesktop);

    // The tool for a settings location on a desktop: its own (command), else the first of the GNOME and KDE tools
    // whose program is on PATH; none when there is none.
    static std::optional<SettingsCommand> installedCommand(SystemPreferenceType type, const QString& currentDesktop);

    // Replaces the process-wide launcher (tests record commands); none restores the detached start. Answers
    // the previous one.
    static Launcher setLauncher(Launcher launcher);
};

}  // namespace quarnel
