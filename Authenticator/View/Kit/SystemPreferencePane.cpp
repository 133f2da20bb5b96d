/*
 * Maps a settings location and the desktop's name to the command of a settings tool and starts it
 * as a detached process. open reads the desktop from the environment, lets installedCommand choose
 * the command and hands it to the launcher, a process-wide function guarded by a mutex.
 * manualSteps is separate: a caller can show its advice when open answers false.
 */
#include "Authenticator/View/Kit/SystemPreferencePane.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <mutex>

#include "Authenticator/View/Kit/Texts.h"
#include "Platform/SystemLog.h"

namespace quarnel {

namespace {

bool startDetached(const SettingsCommand& command) {
    return QProcess::startDetached(command.program, command.arguments);
}

// Allocated once and never freed, as is the launcher, so both stay usable while static objects are
// destroyed at exit.
std::mutex& launcherMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Hands out a reference to shared state: hold launcherMutex for as long as it is used.
SystemPreferencePane::Launcher& installedLauncher() {
    static auto* launcher = new SystemPreferencePane::Launcher(startDetached);
    return *launcher;
}

enum class Desktop { gnome, kde, other };

// Whole names are compared in list order and the first known one wins: "ubuntu:GNOME" gives gnome,
// while an empty value or "XFCE" gives other.
Desktop desktopOf(const QString& currentDesktop) {
    for (const auto& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (name.compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0) return Desktop::gnome;
        if (name.compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0) return Desktop::kde;
    }
    return Desktop::other;
}

}  // namespace

std::optional<SettingsCommand> SystemPreferencePane::command(SystemPreferenceType type, const QString& currentDesktop) {
    const auto desktop = desktopOf(currentDesktop);
    if (type == SystemPreferenceType::unknown || desktop == Desktop::other) return std::nullopt;
    const bool gnome = desktop == Desktop::gnome;
    switch (type) {
        case SystemPreferenceType::touchID:
            // Fingerprints are enrolled in the users settings of both desktops.
            return gnome ? SettingsCommand{"gnome-control-center", {"users"}}
                         : SettingsCommand{"systemsettings", {"kcm_users"}};
        case SystemPreferenceType::password:
            return gnome ? SettingsCommand{"gnome-control-center", {"privacy"}}
                         : SettingsCommand{"systemsettings", {"kcm_screenlocker"}};
        case SystemPreferenceType::softwareUpdate:
            return gnome ? SettingsCommand{"gnome-software", {"--mode=updates"}}
                         : SettingsCommand{"plasma-discover", {"--mode", "update"}};
        case SystemPreferenceType::unknown:
            break;
    }
    return std::nullopt;
}

std::optional<SettingsCommand> SystemPreferencePane::installedCommand(SystemPreferenceType type,
                                                                     const QString& currentDesktop) {
    // The desktop's own tool is returned without a look at PATH, so if it is absent this shows
    // only as a failed start in open.
    if (auto own = command(type, currentDesktop)) return own;
    // On "XFCE" with only systemsettings installed, touchID skips the GNOME command, whose program
    // is not found, and returns the KDE one.
    for (const auto* desktop : {"GNOME", "KDE"}) {
        auto other = command(type, QString::fromLatin1(desktop));
        if (other && !QStandardPaths::findExecutable(other->program).isEmpty()) return other;
    }
    return std::nullopt;
}

bool SystemPreferencePane::openTouchIDSettings() {
    return open(SystemPreferenceType::touchID);
}

bool SystemPreferencePane::open(SystemPreferenceType type) {
    // Leaves before the log, since an unknown location says nothing about the desktop's tools.
    if (type == SystemPreferenceType::unknown) return false;
    const auto desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const auto settings = installedCommand(type, desktop);
    if (!settings) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Settings",
                                   "No settings tool for the desktop \"" + desktop.toStdString() + "\"");
        return false;
    }
    // The launcher is copied under the lock and called after its release, so a slow start blocks
    // no other caller and a launcher may itself call setLauncher without deadlock.
    Launcher launcher;
    {
        std::lock_guard lock(launcherMutex());
        launcher = installedLauncher();
    }
    if (!launcher(*settings)) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Settings",
                                   "Could not start " + settings->program.toStdString());
        return false;
    }
    return true;
}

// For unknown there is no advice and the string is empty.
QString SystemPreferencePane::manualSteps(SystemPreferenceType type) {
    switch (type) {
        case SystemPreferenceType::touchID:
            return localized("settingsCouldntBeOpenedTouchID");
        case SystemPreferenceType::password:
            return localized("settingsCouldntBeOpenedPassword");
        case SystemPreferenceType::softwareUpdate:
            return localized("settingsCouldntBeOpenedSoftwareUpdate");
        case SystemPreferenceType::unknown:
            break;
    }
    return {};
}

SystemPreferencePane::Launcher SystemPreferencePane::setLauncher(Launcher launcher) {
    std::lock_guard lock(launcherMutex());
    auto previous = std::move(installedLauncher());
    // The stored function is never empty, because open calls it unchecked and an empty
    // std::function would throw. The lock is still held here, so nobody sees the moved-from value
    // in between.
    installedLauncher() = launcher ? std::move(launcher) : Launcher(startDetached);
    return previous;
}

}  // namespace quarnel
