/*
 * Checks that the application's colour scheme follows the desktop's setting, read over D-Bus from
 * a mock portal on a private bus. The path under test runs from the portal through
 * DesktopColorScheme to the shared AppearanceManager and on to the application's palette. That
 * manager serves the whole process, so the fixture resets it around each test. Signals arrive
 * asynchronously, so a test waits for the manager to reach the expected scheme before it goes on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/DesktopColorScheme.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "UITestSupport.h"

namespace quarnel {
namespace {

// A settings portal made by python-dbusmock on a private bus.
class PortalBus {
public:
    explicit PortalBus(unsigned initialScheme) {
        const auto socket = (folder_.path() / "bus").string();
        peer_ = testsupport::startPythonPeer(testsupport::testDataPath("portal_peer.py"),
                                             {socket, std::to_string(initialScheme)});
        connection_ = QDBusConnection::connectToBus(QStringLiteral("unix:path=") + QString::fromStdString(socket),
                                                    QStringLiteral("portal-test"));
    }
    // Qt keeps named connections in a table for the whole process. Without this, the next
    // connectToBus() with the same name would get the old connection back.
    ~PortalBus() { QDBusConnection::disconnectFromBus(QStringLiteral("portal-test")); }

    QDBusConnection& connection() { return connection_; }

    // What the desktop sends when the user picks another scheme.
    bool emitSettingChanged(const QString& group, const QString& key, unsigned value) {
        auto emitSignal = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        // The mock takes the interface, the signal's name, its signature and then the arguments.
        // The last argument travels as a variant holding an unsigned number.
        emitSignal << QStringLiteral("org.freedesktop.portal.Settings") << QStringLiteral("SettingChanged")
                   << QStringLiteral("ssv") << QVariantList{group, key, QVariant::fromValue(value)};
        // call() blocks until the mock replies, so true means that the request was accepted, not
        // that a listener has already seen the signal.
        return connection_.call(emitSignal).type() == QDBusMessage::ReplyMessage;
    }

private:
    // Members are destroyed in reverse order, so the peer goes before the folder that holds its
    // socket.
    testsupport::TemporaryDirectory folder_{"quarnel-portal"};
    std::unique_ptr<testsupport::PeerProcess> peer_;
    QDBusConnection connection_{QStringLiteral("unset")};
};

class DesktopColorSchemeTests : public ::testing::Test {
protected:
    void SetUp() override {
        AppearanceManager::shared().setForcedScheme(std::nullopt);
        AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
    }
    void TearDown() override { AppearanceManager::shared().setDesktopScheme(ColorScheme::light); }
};

TEST_F(DesktopColorSchemeTests, systemFollowsThePortalAndItsChanges) {
    // The portal starts at 1, dark, while SetUp left the manager at light, so reaching dark proves
    // that the initial value was read.
    PortalBus portal(1);
    ASSERT_TRUE(portal.connection().isConnected());
    DesktopColorScheme desktop(portal.connection());
    desktop.start();
    ASSERT_TRUE(uitest::runUntil([] { return AppearanceManager::shared().desktopScheme() == ColorScheme::dark; }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::backgroundColor().resolved(ColorScheme::dark));

    const auto desktopSends = [&](const QString& key, unsigned value, ColorScheme expected) {
        return portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), key, value) &&
               uitest::runUntil([&] { return AppearanceManager::shared().desktopScheme() == expected; });
    };
    ASSERT_TRUE(desktopSends(QStringLiteral("color-scheme"), 2, ColorScheme::light));

    // Another setting of the group changes nothing: one change (light to dark) in all.
    QSignalSpy changes(&AppearanceManager::shared(), &AppearanceManager::schemeChanged);
    ASSERT_TRUE(portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1));
    // The scheme is light already, and 0 maps to light too, so this must not announce a change.
    ASSERT_TRUE(portal.emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0));
    // Signals from one sender arrive in order: once this one has turned the scheme dark, the two
    // before it have been handled as well.
    ASSERT_TRUE(desktopSends(QStringLiteral("color-scheme"), 1, ColorScheme::dark));
    EXPECT_EQ(changes.count(), 1);

    // A forced scheme is not overridden by the desktop.
    AppearanceManager::shared().setForcedScheme(ColorScheme::dark);
    ASSERT_TRUE(desktopSends(QStringLiteral("color-scheme"), 2, ColorScheme::light));
    EXPECT_EQ(AppearanceManager::shared().applicationScheme(), ColorScheme::dark);
    AppearanceManager::shared().setForcedScheme(std::nullopt);
}

TEST_F(DesktopColorSchemeTests, withoutABusOrAPortalTheDesktopIsLight) {
    // Starting from dark means that light can only come from start(), which has to decide at once,
    // as no wait follows.
    AppearanceManager::shared().setDesktopScheme(ColorScheme::dark);
    DesktopColorScheme noBus(QDBusConnection(QStringLiteral("not connected")));
    noBus.start();
    EXPECT_EQ(AppearanceManager::shared().desktopScheme(), ColorScheme::light);
}

}  // namespace
}  // namespace quarnel
