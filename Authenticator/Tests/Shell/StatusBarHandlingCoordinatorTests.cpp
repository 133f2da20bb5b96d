/*
 * Tests the tray item and its menu: appearance, entries, and what each command starts. The fixture
 * gives the coordinator makers whose presenters count their starts and lifetimes; main window and
 * issue report come through the fake provider, about and settings through the constructor. Tests
 * trigger menu actions or emit the tray signal directly, then compare counters and addresses to
 * see which presenter is kept. Quitting ends in a recording application, and failures are read
 * from a recording logger. The last test needs a session bus without a tray host and is skipped
 * otherwise.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/ReportIssueWindowPresentationCoordinatorProtocol.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/Palette.h"
#include "IntegrationTests/Support/MachineSkip.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

// Stands in for the real application so that Quit can be triggered without ending the test
// process; the senders are kept as plain addresses for comparison.
class RecordingApplication final : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<ColorScheme>) override {}
    void activate(bool) override {}
    void terminate(const void* sender) override { terminatedBy.push_back(sender); }

    std::vector<const void*> terminatedBy;
};

// The starts of one kind of presenter, and how many of that kind are alive.
struct StartCounter {
    // Shared between the fixture and the presenters, so the numbers can still be read after a
    // presenter is gone: starts only grows, while alive falls with each destruction.
    int starts = 0;
    int alive = 0;
};

// A window presenter that counts its starts and its lifetime.
template <class Protocol>
class CountingPresenter final : public Protocol {
public:
    explicit CountingPresenter(std::shared_ptr<StartCounter> counter) : counter_(std::move(counter)) {
        ++counter_->alive;
    }
    ~CountingPresenter() override { --counter_->alive; }
    // A copy would lower alive on destruction without having raised it, so copying is ruled out.
    CountingPresenter(const CountingPresenter&) = delete;
    CountingPresenter& operator=(const CountingPresenter&) = delete;
    void start() override { ++counter_->starts; }

private:
    std::shared_ptr<StartCounter> counter_;
};

// The maker of one kind of presenter: each one made is counted, and its address noted in made.
template <class Protocol>
std::function<std::unique_ptr<Protocol>()> countingMaker(std::shared_ptr<StartCounter> starts,
                                                         std::vector<const Protocol*>& made) {
    // The counter is captured by value and kept alive by the maker, but made is captured by
    // reference and must outlive it; here both lists and makers belong to the fixture.
    return [starts, &made]() -> std::unique_ptr<Protocol> {
        auto presenter = std::make_unique<CountingPresenter<Protocol>>(starts);
        // Keeps the bare address while ownership goes to the caller. Once the presenter is
        // released the address may be compared but not followed.
        made.push_back(presenter.get());
        return presenter;
    };
}

class StatusBarHandlingCoordinatorTest : public ::testing::Test {
protected:
    // The provider's makers are set before the coordinator starts, so nothing can ask for a
    // presenter that has no maker. The result is the only owner the test holds, and resetting it
    // ends the tray.
    std::shared_ptr<StatusBarHandlingCoordinator> start(std::string bundleName = "Quarnel") {
        provider_->onMakeMainWindowPresentation = countingMaker(mainWindowStarts_, mainWindowPresenters_);
        provider_->onMakeReportIssueWindow = countingMaker(reportIssueStarts_, reportIssuePresenters_);
        StatusBarHandlingCoordinator::WindowPresenters presenters{
            .about = countingMaker(aboutStarts_, aboutPresenters_),
            .settings = countingMaker(settingsStarts_, settingsPresenters_),
        };
        auto coordinator = std::make_shared<StatusBarHandlingCoordinator>(application_, std::move(bundleName),
                                                                          provider_, log_, std::move(presenters));
        coordinator->start();
        return coordinator;
    }

    // Separators count as actions, so the commands sit at 0, 2, 3, 4 and 6, with separators at 1
    // and 5. An inserted entry shifts these numbers in all tests that use them.
    static QAction* item(const StatusBarHandlingCoordinator& coordinator, int index) {
        return coordinator.menu()->actions().at(index);
    }

    std::shared_ptr<RecordingApplication> application_ = std::make_shared<RecordingApplication>();
    std::shared_ptr<testing::FakeCoordinatorProvider> provider_ = std::make_shared<testing::FakeCoordinatorProvider>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<StartCounter> mainWindowStarts_ = std::make_shared<StartCounter>();
    std::shared_ptr<StartCounter> reportIssueStarts_ = std::make_shared<StartCounter>();
    std::shared_ptr<StartCounter> aboutStarts_ = std::make_shared<StartCounter>();
    std::shared_ptr<StartCounter> settingsStarts_ = std::make_shared<StartCounter>();
    // These lists grow with every presenter made, including those already released, so index 1 is
    // the second one made and not the second one alive.
    std::vector<const MainWindowPresentationCoordinatorProtocol*> mainWindowPresenters_;
    std::vector<const ReportIssueWindowPresentationCoordinatorProtocol*> reportIssuePresenters_;
    std::vector<const AboutWindowPresentationCoordinatorProtocol*> aboutPresenters_;
    std::vector<const SettingsViewPresentationCoordinatorProtocol*> settingsPresenters_;
};

TEST_F(StatusBarHandlingCoordinatorTest, TheItemShowsTheIconAndTheSevenEntriesInOrder) {
    auto tray = start();
    ASSERT_TRUE(tray->statusBarItem());
    EXPECT_FALSE(tray->statusBarItem()->icon().isNull());
    for (const int side : {22, 64}) {
        // Icons have no useful equality of their own, so both are rendered at the same size and
        // scale and compared as images.
        EXPECT_EQ(tray->statusBarItem()->icon().pixmap(QSize(side, side), 1.0).toImage(),
                  Palette::velkStatusMenuIcon().icon().pixmap(QSize(side, side), 1.0).toImage())
            << "the item shows the velkStatusMenuIcon image at " << side << " px";
    }
    ASSERT_TRUE(tray->menu());
    EXPECT_EQ(tray->statusBarItem()->contextMenu(), tray->menu());

    const std::vector<QString> titles{"Open Quarnel", "", "About", "Settings", "Report an Issue…", "", "Quit Quarnel"};
    // Asserted rather than expected, because the loop below indexes the actions by position.
    ASSERT_EQ(tray->menu()->actions().size(), static_cast<qsizetype>(titles.size()));
    for (std::size_t index = 0; index < titles.size(); ++index) {
        const auto* action = item(*tray, static_cast<int>(index));
        // An empty title stands for a separator, so one list describes both the kinds and the
        // texts of the entries.
        EXPECT_EQ(action->isSeparator(), titles[index].isEmpty()) << index;
        EXPECT_EQ(action->text(), titles[index]) << index;
        // Only Quit, at index 6, has a shortcut, Ctrl+Q; the other entries must have an empty one.
        EXPECT_EQ(action->shortcut(), index == 6 ? QKeySequence(Qt::CTRL | Qt::Key_Q) : QKeySequence()) << index;
    }
}

TEST_F(StatusBarHandlingCoordinatorTest, TheMenuIsDrawnInBothSchemes) {
    auto tray = start();
    auto* menu = tray->menu();
    // The menu is not shown here, so it has to be given its natural size before it is grabbed.
    menu->adjustSize();
    // The platform name is part of the path, so runs on different Qt platforms do not overwrite
    // each other's pictures.
    const auto folder = QStringLiteral(VELK_BINARY_DIR "/ui-screenshots/") + QGuiApplication::platformName();
    QDir().mkpath(folder);
    std::vector<QImage> images;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        AppearanceManager::forceScheme(menu, scheme);
        images.push_back(menu->grab().toImage());
        images.back().save(folder + (scheme == ColorScheme::light ? "/tray-menu-light.png" : "/tray-menu-dark.png"));
    }
    // Takes the forced scheme off again before the checks, so a failing check cannot leave it on
    // the menu.
    AppearanceManager::forceScheme(menu, std::nullopt);
    ASSERT_FALSE(images[0].isNull());
    // A lower bound only: five lines of text without padding or separators. It catches a menu that
    // was grabbed at too small a size.
    EXPECT_GE(images[0].height(), 5 * menu->fontMetrics().height()) << "all five commands are drawn";
    EXPECT_NE(images[0], images[1]) << "the dark scheme changes the menu";
}

TEST_F(StatusBarHandlingCoordinatorTest, EachCommandKeepsOnlyItsLatestPresenter) {
    auto tray = start();
    item(*tray, 0)->trigger();
    item(*tray, 0)->trigger();
    EXPECT_EQ(mainWindowStarts_->starts, 2);
    // Must hold before index 1 is read: two triggers make two presenters, of which only the second
    // may survive.
    ASSERT_EQ(mainWindowPresenters_.size(), 2u);
    EXPECT_EQ(mainWindowStarts_->alive, 1) << "the first presenter is released by the second";
    // Compares with the presenter the coordinator returns, so the survivor is shown to be the
    // latest one and not the first.
    EXPECT_EQ(tray->presentMainUI(), mainWindowPresenters_[1]);

    item(*tray, 2)->trigger();
    item(*tray, 2)->trigger();
    EXPECT_EQ(aboutStarts_->starts, 2);
    ASSERT_EQ(aboutPresenters_.size(), 2u);
    EXPECT_EQ(aboutStarts_->alive, 1);
    EXPECT_EQ(tray->presentAbout(), aboutPresenters_[1]);

    item(*tray, 3)->trigger();
    EXPECT_EQ(settingsStarts_->starts, 1);
    ASSERT_EQ(settingsPresenters_.size(), 1u);
    EXPECT_EQ(settingsStarts_->alive, 1);
    EXPECT_EQ(tray->presentSettings(), settingsPresenters_[0]);

    item(*tray, 4)->trigger();
    EXPECT_EQ(reportIssueStarts_->starts, 1);
    ASSERT_EQ(reportIssuePresenters_.size(), 1u);
    EXPECT_EQ(tray->presentReportIssue(), reportIssuePresenters_[0]);
    // Shows that none of the commands triggered so far reached the terminate path.
    EXPECT_TRUE(application_->terminatedBy.empty());

    // Drops the test's only reference. The sum reaches zero only if nothing else keeps the
    // coordinator, or a presenter, alive.
    tray.reset();
    EXPECT_EQ(mainWindowStarts_->alive + aboutStarts_->alive + settingsStarts_->alive + reportIssueStarts_->alive, 0)
        << "the tray owns its presenters and releases them with itself";
}

TEST_F(StatusBarHandlingCoordinatorTest, QuitTerminatesThroughTheApplicationWithTheEntryAsSender) {
    auto tray = start();
    auto* quit = item(*tray, 6);
    quit->trigger();
    // The address of the menu action itself must arrive as the sender, exactly once.
    EXPECT_EQ(application_->terminatedBy, std::vector<const void*>{quit});
}

TEST_F(StatusBarHandlingCoordinatorTest, ActivatingTheItemOpensTheMainWindowAndTheMenuButtonDoesNot) {
    auto tray = start();
    // Each activation reason is paired with the number of starts it should add: 1 for a click or
    // double click, 0 for the context and middle buttons.
    const std::vector<std::pair<QSystemTrayIcon::ActivationReason, int>> reasons{{QSystemTrayIcon::Trigger, 1},
                                                                                 {QSystemTrayIcon::DoubleClick, 1},
                                                                                 {QSystemTrayIcon::Context, 0},
                                                                                 {QSystemTrayIcon::MiddleClick, 0}};
    for (const auto& [reason, opens] : reasons) {
        // The counter runs on through the loop, 1, 2, 2, 2, so only the difference says what this
        // one reason did.
        const int before = mainWindowStarts_->starts;
        emit tray->statusBarItem()->activated(reason);
        EXPECT_EQ(mainWindowStarts_->starts - before, opens) << reason;
    }
}

TEST_F(StatusBarHandlingCoordinatorTest, WithoutAnApplicationNameTheItemHasNoMenuAndStillOpensTheWindow) {
    // An empty name removes the menu but not the item, which is then the only way left to open the
    // window.
    auto tray = start("");
    ASSERT_TRUE(tray->statusBarItem());
    EXPECT_EQ(tray->menu(), nullptr);
    EXPECT_EQ(tray->statusBarItem()->contextMenu(), nullptr);
    const auto errors = log_->entries(velk::logger::VelkLoggerLogLevel::error);
    // Matches event name and text together, so unrelated errors in the log do not disturb the
    // count, while a repeated report would.
    const auto bundleErrors = std::count_if(errors.begin(), errors.end(), [](const auto& entry) {
        return entry.eventName == "Bundle Event" && entry.message == "could not retrieve app name";
    });
    EXPECT_EQ(bundleErrors, 1);

    emit tray->statusBarItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(mainWindowStarts_->starts, 1);
}

TEST_F(StatusBarHandlingCoordinatorTest, WithoutATrayHostTheItemIsShownAndTheLogSaysItCannotBeSeen) {
    const auto bus = QDBusConnection::sessionBus();
    // The connection is tested first because interface() gives a null pointer on a bus that is not
    // connected.
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        QUARNEL_SKIP_FOR_THIS_MACHINE("a tray host runs on this session bus");
    }
    auto tray = start();
    ASSERT_TRUE(tray->statusBarItem());
    EXPECT_TRUE(tray->statusBarItem()->isVisible());
    // The bus answers on the event loop.
    QDeadlineTimer patience(5000);
    // Ends with the first warning or after 5 seconds; a timeout is not reported here but shows as
    // a wrong count below.
    while (log_->entries(velk::logger::VelkLoggerLogLevel::warning).empty() && !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto warnings = log_->entries(velk::logger::VelkLoggerLogLevel::warning);
    // Stops the test if the count is wrong, so the element read next does exist.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].eventName, "Start Up");
    EXPECT_EQ(warnings[0].message, "No tray host is running: the tray item cannot be seen; starting Quarnel again "
                                   "raises its window");
}

}  // namespace
}  // namespace quarnel
