/*
 * Passes the desktop's light or dark preference from D-Bus to the shared AppearanceManager.
 * start() subscribes to change signals and then sends one asynchronous read; the values from both
 * go through schemeFromPortalValue(), which strips their variant wrappers. heardChange_ links the
 * two paths: once a matching signal has arrived, the reply to the first read is discarded.
 */
#include "Authenticator/View/Kit/DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "Authenticator/View/Kit/AppearanceManager.h"

namespace quarnel {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal's Read wraps the value in one variant more than SettingChanged does.
QVariant unwrap(QVariant value) {
    // Peels off as many layers as there are, so both shapes end as the same number: two turns for
    // the read's value, one for the signal's, none for a bare number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

ColorScheme DesktopColorScheme::schemeFromPortalValue(const QVariant& value) {
    const auto inner = unwrap(value);
    bool ok = false;
    const auto number = inner.toUInt(&ok);
    // A value that is not a number clears ok and so gives light, just as 0 and 2 do.
    return ok && number == 1 ? ColorScheme::dark : ColorScheme::light;
}

void DesktopColorScheme::start() {
    if (!bus_.isConnected()) {
        AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
        return;
    }
    // Subscribing before reading leaves no gap: a change made after the read was answered still
    // arrives as a signal.
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QDBusMessage)));
    auto read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearanceGroup << kColorSchemeKey;
    // Owned by this object, so destroying it also drops the pending answer.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // A change that arrived first is newer than this answer.
        if (heardChange_) return;
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // No portal, or one without the setting: the desktop counts as light.
        AppearanceManager::shared().setDesktopScheme(
            reply.isError() ? ColorScheme::light : schemeFromPortalValue(QVariant::fromValue(reply.value())));
    });
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    // The signal also announces other settings. Those return before heardChange_ is set, otherwise
    // an unrelated change would suppress the answer to the first read.
    if (arguments.size() != 3 || arguments[0].toString() != kAppearanceGroup || arguments[1].toString() != kColorSchemeKey) {
        return;
    }
    heardChange_ = true;
    AppearanceManager::shared().setDesktopScheme(schemeFromPortalValue(arguments[2]));
}

}  // namespace quarnel
