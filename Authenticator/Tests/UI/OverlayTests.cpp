/*
 * Tests two overlays that lie over the window's content: a banner that stays until its owner takes
 * it away, and a passing message that fades in, waits and goes by itself. The banner tests build a
 * model with alertModel, move it into an overlay and let showIn attach that to a plain QWidget.
 * The passing message depends on time, so its fixture installs a manual clock before the window is
 * shown, and one driver then moves timers and animations together in small steps. The layout test
 * at the end measures messages that stand alone, with neither window nor clock.
 */
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <memory>
#include <optional>

#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/View/Kit/AlertOverlay.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Platform/Dispatch.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

using namespace std::chrono_literals;

// Has to be long enough for three lines in the banner and for the passing message to reach its
// greatest width; the wrapping tests below rest on both.
const QString kLongText = QStringLiteral(
    "Your organization requires the fingerprint reader for this account, and this device's reader settings were "
    "changed since the account was added, so turn it on again to keep signing in.");

// The model keeps the addresses of the palette's fill colour and icon, not copies, while the text
// colour is worked into the message itself. onDismiss is left unset, so a test that counts
// dismissals adds its own before moving the model into an overlay.
AlertOverlayViewModel alertModel(const QString& text, bool dismissable) {
    AlertOverlayViewModel model;
    model.backgroundColor = &Palette::redWarningBackgroundColor();
    model.message = AlertOverlayViewModel::attributedMessage(text, Palette::warningTextColor());
    model.icon = &Palette::diamondWarningIcon();
    model.dismissable = dismissable;
    return model;
}

// Three banners take the cases apart: a callback without the button, the button without a
// callback, and both. Only the last may raise the count, so it ends at exactly 1. showIn makes the
// screen their parent, and the parent deletes what was made with new.
TEST(AlertOverlayTests, theCloseButtonShowsOnlyWhenDismissableAndCallsOnlyAGivenCallback) {
    QWidget screen;
    screen.resize(600, 540);
    int dismissals = 0;

    auto fixed = alertModel(QStringLiteral("Fixed"), false);
    fixed.onDismiss = [&] { ++dismissals; };
    auto* notDismissable = new AlertOverlay(std::move(fixed));
    notDismissable->showIn(screen);
    screen.show();
    EXPECT_FALSE(notDismissable->closeButton()->isVisible());
    // Where the close button would be, the press reaches the banner itself.
    const QPoint where = notDismissable->closeButton()->geometry().center();
    // The click is sent to the banner's own widget, so it shows what the banner does with a press
    // at that spot. childAt passes over hidden children, so null confirms that no button lies
    // there.
    QTest::mouseClick(notDismissable, Qt::LeftButton, Qt::NoModifier, where);
    EXPECT_EQ(notDismissable->childAt(where), nullptr);
    EXPECT_EQ(dismissals, 0);

    auto* withoutCallback = new AlertOverlay(alertModel(QStringLiteral("No callback"), true));
    withoutCallback->showIn(screen);
    ASSERT_TRUE(withoutCallback->closeButton()->isVisible());
    withoutCallback->closeButton()->click();
    EXPECT_EQ(withoutCallback->parentWidget(), &screen) << "the banner never removes itself";

    auto dismissable = alertModel(QStringLiteral("Dismiss me"), true);
    dismissable.onDismiss = [&] { ++dismissals; };
    auto* overlay = new AlertOverlay(std::move(dismissable));
    overlay->showIn(screen);
    overlay->closeButton()->click();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(overlay->closeButton()->accessibleName(), QStringLiteral("Close"));
}

TEST(AlertOverlayTests, aLongMessageWrapsInItsWidthAndTheBannerGrowsCentredBelowTheTop) {
    QWidget screen;
    screen.resize(600, 540);
    auto* shortOne = new AlertOverlay(alertModel(QStringLiteral("Short"), true));
    auto* longOne = new AlertOverlay(alertModel(kLongText, true));
    shortOne->showIn(screen);
    longOne->showIn(screen);
    screen.show();

    // Centred across the screen: (600 - 400) / 2 = 100 from the left, with the top at 50. The
    // height depends on the font, so it is read back here and tied to the label's height further
    // down.
    EXPECT_EQ(longOne->geometry(), QRect(100, 50, 400, longOne->height()));
    EXPECT_EQ(longOne->messageLabel()->width(), AlertOverlay::kMessageWidth);
    EXPECT_EQ(longOne->messageLabel()->geometry().left(), 42);
    EXPECT_EQ(longOne->height(), longOne->messageLabel()->height() + 24);
    EXPECT_GT(longOne->height(), shortOne->height() + 30) << "three lines or more against one";

    // Resizing the parent has to move the banner without a second showIn: (800 - 400) / 2 = 200.
    screen.resize(800, 540);
    EXPECT_EQ(longOne->x(), 200) << "kept centred";
}

TEST(AlertOverlayTests, theBorderIsTheFillColourAndTheTextFollowsTheScheme) {
    QWidget screen;
    screen.resize(600, 300);
    screen.setAutoFillBackground(true);
    screen.setPalette(QPalette(Qt::white));
    auto* overlay = new AlertOverlay(alertModel(QStringLiteral("Border"), false));
    overlay->showIn(screen);
    screen.show();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        AppearanceManager::forceScheme(&screen, scheme);
        // The banner is drawn again after each change of scheme. The samples sit on the outermost
        // pixels, column 0, column width - 1 and row height - 1, where a border of another colour
        // would show.
        const QImage picture = overlay->grab().toImage();
        const QColor fill = Palette::redWarningBackgroundColor().resolved(scheme);
        const int middle = picture.height() / 2;
        EXPECT_EQ(picture.pixelColor(0, middle), fill) << "left edge";
        EXPECT_EQ(picture.pixelColor(picture.width() - 1, middle), fill) << "right edge";
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() - 1), fill) << "bottom edge";
        // The colour is written into the text as #AARRGGBB, so a change of scheme has to rewrite
        // the text itself.
        EXPECT_TRUE(overlay->messageLabel()->text().contains(
            Palette::warningTextColor().resolved(scheme).name(QColor::HexArgb)));
    }
    AppearanceManager::forceScheme(&screen, std::nullopt);
}

TEST(AlertOverlayTests, bothOverlaysAreSavedForReview) {
    QWidget screen;
    screen.setObjectName(QStringLiteral("overlays"));
    screen.resize(600, 400);
    (new AlertOverlay(alertModel(kLongText, true)))->showIn(screen);
    auto* message = new EphemeralMessageOverlay(QStringLiteral("This account is now your default"),
                                                Palette::greenSuccess(), Palette::icoSuccess());
    // Attached by hand, since show() wants a main window, so the test also has to place it. It
    // gets its parent before screen.show() and therefore becomes visible together with the screen.
    message->setParent(&screen);
    message->move((600 - message->width()) / 2, 260);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    const auto problems = ScreenHarness::structuralProblems(screen, {});
    // The streamed front() is evaluated only when the expectation fails, so it is never called on
    // an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ScreenHarness::saveScreenshots(screen, QStringLiteral("Overlays"));
}

class EphemeralMessageTests : public ::testing::Test {
protected:
    // The clock is installed before the window is shown, so that work scheduled from then on falls
    // due by the test's time and not by real time.
    void SetUp() override {
        platform::DispatchClock::install(clock);
        driver.emplace(clock);
        mainWindow->showWindow();
        container = mainWindow->windowController()->contentView.data();
    }
    // Undoes SetUp in reverse: the driver goes while its clock is still installed, and null then
    // takes the manual clock away so that later tests in the process do not inherit it.
    void TearDown() override {
        driver.reset();
        platform::DispatchClock::install(nullptr);
    }

    // Neither call can be relied on to carry out a deleteLater while no event loop is running,
    // which is why the tests send DeferredDelete themselves.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // A view without an opacity effect paints fully, so it counts as 1.0. A check for 1.0
    // therefore holds whether the effect has finished or has been removed.
    static qreal opacity(const QWidget& view) {
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view.graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
    // A message taken out of the container drops out of this list. Children come in the order they
    // were added, so the oldest message is first.
    QList<EphemeralMessageOverlay*> shown() const {
        return container->findChildren<EphemeralMessageOverlay*>(Qt::FindDirectChildrenOnly);
    }
    // Moves both clocks, letting the main queue run what became due at each step.
    void advance(std::chrono::milliseconds total) {
        // Small steps let work that came due run, and schedule what follows it, before time moves
        // on; one big jump could miss such a chain. The total is rounded up to whole steps: 250 ms
        // would advance 300.
        for (auto step = 0ms; step < total; step += 100ms) {
            driver->advanceBy(100ms);
            settle();
        }
    }

    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    std::optional<ManualAnimationDriver> driver;
    std::shared_ptr<MainWindowProvider> mainWindow = std::make_shared<MainWindowProvider>();
    QPointer<WindowContentView> container;
};

TEST_F(EphemeralMessageTests, fadesInForASecondStaysThreeAndIsGoneAfterFive) {
    EphemeralMessageOverlay::show(QStringLiteral("Saved"), Palette::greenSuccess(), Palette::icoSuccess(), mainWindow);
    ASSERT_EQ(shown().size(), 1);
    QPointer<EphemeralMessageOverlay> message = shown().front();
    EXPECT_EQ(message->y(), 50);
    EXPECT_NEAR(message->x() + message->width() / 2.0, container->width() / 2.0, 1.0);
    EXPECT_EQ(opacity(*message), 0.0);

    // The animation must be running before time moves, or the 500 ms would not count towards it
    // and the opacity could still be 0.0.
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(500ms);
    EXPECT_GT(opacity(*message), 0.0);
    EXPECT_LT(opacity(*message), 1.0);
    advance(3500ms);  // 4 s
    EXPECT_EQ(opacity(*message), 1.0);
    advance(1000ms);  // 5 s
    // At 5 s an animation may be starting or the message may be gone already; both are accepted.
    // The next 200 ms bring the total to 5.2 s.
    ASSERT_TRUE(driver->waitUntilStarted() || !message || !message->parentWidget());
    advance(200ms);
    // deleteLater only posts an event, so it is delivered here by hand. A message that was deleted
    // and one merely detached from the container both pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!message || message->parentWidget() != container);
}

TEST_F(EphemeralMessageTests, twoMessagesRunOnTheirOwnTimers) {
    EphemeralMessageOverlay::show(QStringLiteral("First"), Palette::greenSuccess(), Palette::icoSuccess(), mainWindow);
    ASSERT_TRUE(driver->waitUntilStarted());
    advance(2000ms);
    EphemeralMessageOverlay::show(QStringLiteral("Second"), Palette::redButtonColor(), Palette::icoExclamation(),
                                  mainWindow);
    ASSERT_EQ(shown().size(), 2);
    QPointer<EphemeralMessageOverlay> first = shown()[0];
    QPointer<EphemeralMessageOverlay> second = shown()[1];
    // Qt paints siblings in the order of this list, so a higher index means lying on top.
    const auto& order = container->children();
    EXPECT_GT(order.indexOf(second.data()), order.indexOf(first.data())) << "the later one lies over the earlier";
    EXPECT_EQ(second->y(), first->y()) << "both at the same place";
    EXPECT_NEAR(second->geometry().center().x(), first->geometry().center().x(), 1);

    advance(3300ms);  // 5.3 s for the first, 3.3 s for the second
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!first || first->parentWidget() != container);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parentWidget(), container.data());
    EXPECT_EQ(opacity(*second), 1.0);
    // Brings the second message to 5.3 s, the same age at which the first was found gone.
    advance(2000ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!second || second->parentWidget() != container);
}

TEST_F(EphemeralMessageTests, aCallFromAWorkerShowsOnceTheMainQueueRuns) {
    std::atomic<bool> returned = false;
    // The worker gets its own shared pointer to the window, copied when the lambda is made, while
    // the flag is shared by reference.
    platform::DispatchQueue::global()->async([&, window = mainWindow] {
        EphemeralMessageOverlay::show(QStringLiteral("From a worker"), Palette::greenSuccess(), Palette::icoSuccess(),
                                      window);
        returned = true;
    });
    // The worker's call does not wait for the main thread, which is not running the queue here.
    QElapsedTimer timer;
    // Real time limits this wait to 10 s, because the manual clock stands still unless the test
    // moves it.
    timer.start();
    while (!returned && timer.elapsed() < 10000) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(returned);
    // show() has returned, but the sleeping loop ran no events, so the overlay cannot be there
    // yet; runUntil below is what lets it appear.
    EXPECT_TRUE(shown().isEmpty());
    ASSERT_TRUE(runUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown().front()->label()->accessibleName(), QStringLiteral("From a worker"));
}

TEST(EphemeralMessageLayoutTests, atMost497WideTheMessageWrapsAndItsHeightWins) {
    const EphemeralMessageOverlay shortMessage(QStringLiteral("Done"), Palette::greenSuccess(), Palette::icoSuccess());
    EphemeralMessageOverlay longMessage(kLongText, Palette::redButtonColor(), Palette::icoExclamation());
    // With no parent to place it, the message needs its hinted size set by hand and must be shown
    // before the geometry of its parts can be read.
    longMessage.resize(longMessage.sizeHint());
    longMessage.show();

    const int iconBlock = shortMessage.iconView()->pixmap().deviceIndependentSize().toSize().height() + 40;
    // The taller of two blocks sets the height: the icon or the text, each with 40 added. A single
    // word has nowhere to wrap, so the width of 100 asked for here is not critical.
    EXPECT_EQ(shortMessage.sizeHint().height(), std::max(iconBlock, shortMessage.label()->heightForWidth(100) + 40));
    EXPECT_GE(shortMessage.sizeHint().height(), iconBlock) << "never lower than the icon's block";
    EXPECT_LT(shortMessage.sizeHint().width(), EphemeralMessageOverlay::kMaximumWidth);

    EXPECT_EQ(longMessage.width(), EphemeralMessageOverlay::kMaximumWidth);
    EXPECT_EQ(longMessage.height(), longMessage.label()->height() + 40) << "the message's rule wins";
    EXPECT_GT(longMessage.height(), iconBlock + 20);
    // The bar is 24 + 40 = 64 wide and has to follow the message's full height, also when the text
    // makes it taller than the icon's block.
    EXPECT_EQ(longMessage.colorBar()->geometry(), QRect(0, 0, 24 + 40, longMessage.height()));
    EXPECT_EQ(longMessage.label()->geometry().left(), 20);
}

}  // namespace
}  // namespace quarnel::uitest
