/*
 * Checks how the presentation coordinators bring their windows forward: settings and device health
 * inside the main window, the report and about windows as windows of their own. One fake plays
 * both the main window and its content view, so navigation and window calls land in a single list,
 * to which the application's activation hook adds its own step. The first test compares that list
 * as a whole, so an extra, missing or swapped call fails it. The other tests start a presenter and
 * look at the state of the real window it made.
 */
#include <gtest/gtest.h>

#include "AccountFlowFakes.h"
#include "Authenticator/Tests/UI/DeviceHealthFakes.h"
#include "Authenticator/Tests/UI/SettingsFakes.h"

#include <QGuiApplication>
#include <QScreen>

#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/Settings/SettingsExView.h"

namespace quarnel::flowtest {
namespace {

using Names = std::vector<std::string>;

// The main window and its content container, writing down what is done to them, in order; it keeps the screens
// pushed onto it.
class OrderRecordingWindow : public MainWindowProviderProtocol, public WindowContentViewProtocol {
public:
    // Handing itself out as the content view is what lets pushes, pops and window shows share one
    // ordered list.
    WindowContentViewProtocol* windowContentView() override { return this; }
    std::string tagCurrentView() override { return {}; }
    void showWindow() override { steps.push_back("showWindow"); }
    void sendWindowToBack() override {}
    void presentWindow(bool) override {}
    QImage snapshot() override { return {}; }
    void showOverlay(std::unique_ptr<QWidget>, std::function<void()>) override {}

    void add(QWidget*, bool) override {}
    void remove(QWidget*) override {}
    void popToTag(const std::string&, bool) override {}
    // Takes over the raw pointer, which `pushed` deletes with the window. The name comes from Qt's
    // meta-object and so carries the namespace, as in "push quarnel::SettingsExView"; an animated
    // push gets a suffix and can't pass for a plain one.
    void push(QWidget* view, bool animated) override {
        steps.push_back(std::string("push ") + view->metaObject()->className() + (animated ? " animated" : ""));
        pushed.emplace_back(view);
    }
    void pop(bool) override {}
    void popToRoot(bool animated) override { steps.push_back(animated ? "popToRoot animated" : "popToRoot"); }
    void replaceRoot(QWidget*) override {}
    void popToFirst(const std::string&, bool) override {}
    void recordTag(const std::string&) override {}
    std::string presentedViewClassName() const override { return {}; }

    std::vector<std::string> steps;
    std::vector<std::unique_ptr<QWidget>> pushed;
};

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writes into the window's own list, so that activation can be ordered against the
        // window's calls.
        application->onActivate = [this] { window->steps.push_back("activate"); };
    }

    SettingsScreenModels models() {
        return {[this](std::shared_ptr<MainWindowProviderProtocol> mainWindow) {
                    // Noted before the move below, which may leave the pointer empty.
                    settingsModelWindow = mainWindow;
                    return std::make_shared<SettingsViewModel>(
                        std::move(mainWindow), application,
                        std::make_shared<uitest::FakeSettingsStorage>(platform::ValueDictionary{}),
                        std::make_shared<uitest::FakeConfig>(true), std::make_shared<uitest::FakeEnrollmentManager>(1),
                        AdminConfigManager::shared());
                },
                healthModels};
    }

    std::shared_ptr<OrderRecordingWindow> window = std::make_shared<OrderRecordingWindow>();
    std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
    std::shared_ptr<uitest::FakeHealthModelFactory> healthModels = std::make_shared<uitest::FakeHealthModelFactory>();
    std::shared_ptr<MainWindowProviderProtocol> settingsModelWindow;
};

TEST_F(PresentationTest, SettingsAndDeviceHealthReturnToTheFirstScreenThenShowOnTopAndComeForward) {
    // The coordinator is a temporary that is gone after this statement, so the whole presentation
    // has to happen inside start().
    SettingsViewPresentationCoordinator(application, window, models()).start();
    EXPECT_EQ(window->steps, (Names{"popToRoot", "push quarnel::SettingsExView", "activate", "showWindow"}));
    EXPECT_EQ(settingsModelWindow, window);  // the settings can close themselves in this window

    // Empties the record but not `pushed`: the settings screen lives on while the second list
    // shows the second start alone.
    window->steps.clear();
    DeviceHealthViewPresentationCoordinator(application, window, models()).start();
    EXPECT_EQ(window->steps, (Names{"popToRoot", "push quarnel::DeviceHealthView", "activate", "showWindow"}));
    EXPECT_EQ(healthModels->made.size(), 1u);
    EXPECT_EQ(settingsModelWindow, window);
    // The health check runs on a worker and publishes on the main queue: the test ends once it has, so no worker is
    // still handing work to Qt's loop when the application goes away.
    const auto model = healthModels->made.front().lock();
    // The factory's entry is weak; the locked pointer keeps the model alive through the wait
    // below.
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(runUntil([&] { return model->healthStatusLoaded(); }));
}

// Notes whether the report window had its crash-report manager when it was first shown.
class ShowWatcher : public QObject {
public:
    // Sits on the application and so sees the events of other objects too; the cast lets only
    // report windows through. The manager is read while the Show event is being delivered, so one
    // set after showing would be noted as false.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* controller = qobject_cast<UserReportingWindowController*>(watched)) {
                shownWithManager.push_back(controller->crashReportingManager != nullptr);
            }
        }
        // False passes the event on to its receiver; true would swallow it.
        return false;
    }
    std::vector<bool> shownWithManager;
};

// Fails each report at once, inside the call, and agrees to any question put to the user.
class NoReports : public CrashReportingProtocol {
public:
    bool userConfirmationHandler() override { return true; }
    void sendUserReport(const std::string&, const std::string&, const platform::Error&, const std::function<void()>&,
                        const std::function<void()>& onFailure) override {
        onFailure();
    }
};

TEST_F(PresentationTest, TheReportWindowHasItsManagerBeforeItShowsAndIsKeptForTheNextStart) {
    ShowWatcher watcher;
    // The test first reaches the window after start(), too late to see it being shown, so the
    // filter goes on the application.
    qApp->installEventFilter(&watcher);
    auto manager = std::make_shared<NoReports>();
    ReportIssueWindowPresentationCoordinator presenter(manager);
    presenter.start();
    // Taken off before the second start, so the list holds the first showing alone: one entry,
    // true.
    qApp->removeEventFilter(&watcher);

    ASSERT_NE(presenter.windowController(), nullptr);
    EXPECT_EQ(watcher.shownWithManager, (std::vector<bool>{true}));
    EXPECT_EQ(presenter.windowController()->crashReportingManager, manager);
    EXPECT_TRUE(presenter.windowController()->isVisible());

    const auto* first = presenter.windowController();
    // Hidden first, so that the last check passes only if the second start shows the window again.
    // The same address means it was kept, not built anew.
    presenter.windowController()->hide();
    presenter.start();
    EXPECT_EQ(presenter.windowController(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(PresentationTest, TheAboutWindowIsShownCentredAndLogsThroughItsPresentersLogger) {
    const auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
    AboutWindowPresentationCoordinator presenter(log);
    presenter.start();
    ASSERT_NE(presenter.windowController(), nullptr);
    const auto* about = presenter.windowController();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->log, log);
    // Centred up to the rounding of the halves of odd sizes.
    const auto available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centre = about->frameGeometry().center();
    // QRect::center() works in whole pixels: from 0, a width of 4 gives 1 and a width of 5 gives
    // 2.
    EXPECT_LE(std::abs(centre.x() - available.center().x()), 2);
    EXPECT_LE(std::abs(centre.y() - available.center().y()), 2);
    // A window filling the whole area would have the same centre; this rules it out.
    EXPECT_GT(about->frameGeometry().left(), available.left());
}

}  // namespace
}  // namespace quarnel::flowtest
