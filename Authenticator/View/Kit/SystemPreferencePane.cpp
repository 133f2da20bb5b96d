#include "Authenticator/View/Kit/SystemPreferencePane.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <mutex>

#include "Platform/SystemLog.h"

namespace quarnel {

namespace {

bool startDetached(const SettingsCommand& command) {
    return QProcess::startDetached(command.program, command.arguments);
}

std::mutex& launcherMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

SystemPreferencePane::Launcher& installedLauncher() {
    static auto* launcher = new SystemPreferencePane::Launcher(startDetached);
    return *launcher;
}

enum class Desktop { gnome, kde, other };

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

void SystemPreferencePane::openTouchIDSettings() {
    open(SystemPreferenceType::touchID);
}

void SystemPreferencePane::open(SystemPreferenceType type) {
    const auto desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const auto settings = command(type, desktop);
    if (!settings) return;
    Launcher launcher;
    {
        std::lock_guard lock(launcherMutex());
        launcher = installedLauncher();
    }
    if (!launcher(*settings)) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Settings",
                                   "Could not start " + settings->program.toStdString());
    }
}

SystemPreferencePane::Launcher SystemPreferencePane::setLauncher(Launcher launcher) {
    std::lock_guard lock(launcherMutex());
    auto previous = std::move(installedLauncher());
    installedLauncher() = launcher ? std::move(launcher) : Launcher(startDetached);
    return previous;
}

}  // namespace quarnel
