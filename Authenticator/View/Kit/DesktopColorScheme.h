#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

// Follows the desktop's colour-scheme preference: the settings portal's "org.freedesktop.appearance"
// "color-scheme" (1 prefers dark; 0, 2 or no answer: light), read once without blocking and then watched for
// changes, each fed to AppearanceManager::shared(). Main thread only.
class DesktopColorScheme final : public QObject {
    Q_OBJECT

public:
    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Starts the first read and the watch. Without a session bus the desktop counts as light.
    void start();

    // The portal's value as a scheme: 1 is dark, anything else light.
    static ColorScheme schemeFromPortalValue(const QVariant& value);

public Q_SLOTS:
    // The portal's SettingChanged(group, key, value) signal.
    void onSettingChanged(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    bool heardChange_ = false;
};

}  // namespace quarnel
