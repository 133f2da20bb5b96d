/*
 * Tests the view kit's small helpers: the commands that open the desktop's settings, window
 * placement, the light or dark scheme, the main queue, catalogue texts and the escaping of outside
 * text. Several of these work on state that the whole process shares, namely the launcher, an
 * environment variable and the desktop scheme. A test that changes such state resets it before it
 * ends, so that the tests do not depend on their order.
 */
#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch.h"
#include "UITestSupport.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/AttributedText.h"
#include "Authenticator/View/Kit/QtMainExecutor.h"
#include "Authenticator/View/Kit/SystemPreferencePane.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Kit/WindowHelper.h"

namespace quarnel {
namespace {

TEST(HelpersTests, eachSettingsLocationOpensTheDesktopsOwnTool) {
    struct Case {
        SystemPreferenceType type;
        const char* desktop;
        std::optional<SettingsCommand> expected;
    };
    // The desktop's name may be a list separated by colons, so "ubuntu:GNOME" has to give the same
    // command as "GNOME". An unknown pane, a desktop without an entry and an empty name give no
    // command at all.
    const Case cases[] = {
        {SystemPreferenceType::touchID, "GNOME", SettingsCommand{"gnome-control-center", {"users"}}},
        {SystemPreferenceType::touchID, "ubuntu:GNOME", SettingsCommand{"gnome-control-center", {"users"}}},
        {SystemPreferenceType::password, "GNOME", SettingsCommand{"gnome-control-center", {"privacy"}}},
        {SystemPreferenceType::softwareUpdate, "GNOME", SettingsCommand{"gnome-software", {"--mode=updates"}}},
        {SystemPreferenceType::touchID, "KDE", SettingsCommand{"systemsettings", {"kcm_users"}}},
        {SystemPreferenceType::password, "KDE", SettingsCommand{"systemsettings", {"kcm_screenlocker"}}},
        {SystemPreferenceType::softwareUpdate, "KDE", SettingsCommand{"plasma-discover", {"--mode", "update"}}},
        {SystemPreferenceType::unknown, "GNOME", std::nullopt},
        {SystemPreferenceType::touchID, "XFCE", std::nullopt},
        {SystemPreferenceType::touchID, "", std::nullopt},
    };
    for (const auto& [type, desktop, expected] : cases) {
        EXPECT_EQ(SystemPreferencePane::command(type, QString::fromLatin1(desktop)), expected)
            << static_cast<int>(type) << " on " << desktop;
    }
}

TEST(HelpersTests, openingAPaneStartsItsCommandOnceWithoutAShell) {
    // The open calls take no desktop, so they learn it from this variable.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    std::vector<SettingsCommand> started;
    auto previous = SystemPreferencePane::setLauncher([&](const SettingsCommand& command) {
        started.push_back(command);
        return true;
    });
    SystemPreferencePane::openTouchIDSettings();
    // No command belongs to this type, so the launcher must not be called and the vector keeps its
    // single entry.
    SystemPreferencePane::open(SystemPreferenceType::unknown);
    SystemPreferencePane::setLauncher(std::move(previous));
    qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(started, (std::vector{SettingsCommand{"systemsettings", {"kcm_users"}}}));
}

TEST(HelpersTests, showingAWindowCentresItOnlyWhenAsked) {
    QWidget window;
    window.setGeometry(10, 20, 200, 100);
    window.show();
    // Read back after showing, because the window system may have placed the window elsewhere than
    // asked.
    const auto placed = window.geometry();
    WindowHelper::show(&window, false);
    EXPECT_EQ(window.geometry(), placed);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.autoFillBackground());

    WindowHelper::show(&window, true);
    // The frame's geometry counts the title bar and borders, and the available geometry leaves out
    // panels, so the whole window is centred in the usable area.
    EXPECT_EQ(window.frameGeometry().center(), window.screen()->availableGeometry().center());
    WindowHelper::show(nullptr, true);  // no window: nothing happens
}

TEST(HelpersTests, theApplicationsAppearanceForcesTheSchemeAndNoneFollowsTheDesktop) {
    QtApplication application;
    // With a dark desktop, light can come only from the forced appearance, and dark only from
    // following the desktop again.
    AppearanceManager::shared().setDesktopScheme(ColorScheme::dark);
    EXPECT_EQ(application.appearance(), std::nullopt);
    application.setAppearance(ColorScheme::light);
    EXPECT_EQ(application.appearance(), ColorScheme::light);
    EXPECT_EQ(AppearanceManager::shared().applicationScheme(), ColorScheme::light);
    application.setAppearance(std::nullopt);
    EXPECT_EQ(AppearanceManager::shared().applicationScheme(), ColorScheme::dark);
    AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
}

TEST(HelpersTests, theMainQueueRunsOnTheApplicationsThreadInOrder) {
    std::vector<int> order;
    std::atomic<int> fromOtherThread = 0;
    // The worker's sync call waits for the main thread, so this thread has to keep handling
    // events, as runUntil does; simply blocking here would leave both waiting. Only main queue
    // blocks touch the vector, so it needs no lock. The sync block is queued after the three
    // others and therefore has to see a size of 3.
    platform::DispatchQueue::global()->async([&] {
        EXPECT_FALSE(platform::MainQueue::isMainThread());
        for (int item = 0; item < 3; ++item) {
            platform::DispatchQueue::main()->async([&order, item] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                order.push_back(item);
            });
        }
        platform::DispatchQueue::main()->sync([&] { fromOtherThread = static_cast<int>(order.size()); });
    });
    ASSERT_TRUE(uitest::runUntil([&] { return order.size() == 3 && fromOtherThread == 3; }));
    EXPECT_EQ(order, (std::vector{0, 1, 2}));
    EXPECT_TRUE(platform::MainQueue::isMainThread());
}

TEST(HelpersTests, textsComeFromTheCatalogueAndTakeTheirArgumentsInOnePass) {
    EXPECT_EQ(localized("back"), QStringLiteral("Back"));
    EXPECT_EQ(localized("notInTheCatalogue"), QStringLiteral("notInTheCatalogue"));
    // "%1 at %2" is not a key here, so the key itself is the pattern.
    EXPECT_EQ(localized("%1 at %2", QStringLiteral("a%2"), QStringLiteral("b")), QStringLiteral("a%2 at b"));
}

TEST(HelpersTests, markupInOutsideTextShowsLiterally) {
    const QString orgName = QStringLiteral("<b>Acme</b> & <a href=\"x\">Co</a>");
    QLabel plain;
    setPlainText(plain, orgName);
    EXPECT_EQ(plain.textFormat(), Qt::PlainText);

    QLabel rich;
    AttributedText text;
    AttributedText::Run name;
    name.text = orgName;
    name.bold = true;
    text.append(QStringLiteral("Sign in to ")).append(name);
    text.applyTo(rich);
    EXPECT_EQ(rich.textFormat(), Qt::RichText);
    // The org's quotes and angle brackets have to be escaped, or its text would become a working
    // link.
    EXPECT_FALSE(rich.text().contains(QStringLiteral("<a href=\"x\">")));
    // What a reader sees is the org's name as it was given.
    QTextDocument document;
    document.setHtml(rich.text());
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Sign in to ") + orgName);
}

}  // namespace
}  // namespace quarnel
