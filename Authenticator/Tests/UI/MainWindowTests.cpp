#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "ScreenHarness.h"
#include "TestViews.h"
#include "UITestSupport.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/MainWindowScreenPresenter.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"

namespace quarnel::uitest {

namespace {

using namespace std::chrono_literals;

// Time stands still until a test moves it: the dispatch clock (delayed main-queue work) and Qt's animations
// run on one manual clock.
class MainWindowTests : public ::testing::Test {
protected:
    // The clock goes in first, since the driver is built on the same one and both must agree on
    // the time.
    void SetUp() override {
        platform::DispatchClock::install(clock);
        driver.emplace(clock);
    }
    // Undoes SetUp in reverse: the driver goes while its clock is still installed, then null takes
    // the manual clock out so it does not reach the next test.
    void TearDown() override {
        driver.reset();
        platform::DispatchClock::install(nullptr);
    }

    // Lets the main queue run what time has made due.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // A view without an opacity effect counts as fully opaque, so a check for 1.0 holds whether a
    // finished fade leaves its effect at 1.0 or takes it off.
    static qreal opacity(const QWidget& view) {
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view.graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }

    // Qt keeps child widgets in stacking order, the last one on top, so the higher index is the
    // upper view. Both views must share a parent: upper's parent is dereferenced, and a lower that
    // is not among its children has index -1 and would count as below.
    static bool isAbove(const QWidget& upper, const QWidget& lower) {
        const auto& order = upper.parentWidget()->children();
        return order.indexOf(&upper) > order.indexOf(&lower);
    }

    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    // Optional, so that it can be made after the clock is installed and destroyed before the clock
    // is taken out, rather than with the fixture.
    std::optional<ManualAnimationDriver> driver;
};

TEST_F(MainWindowTests, anAnimatedPushKeepsTheCoveredViewUnderTheNewOneUntilTheFadeEnds) {
    WindowContentView container;
    container.resize(300, 400);
    container.show();
    // QPointer turns null when its widget is deleted, which lets the checks tell a view that was
    // detached from one that is gone.
    QPointer<QWidget> a = new QWidget;
    QPointer<QWidget> b = new QWidget;
    container.push(a, false);
    container.push(b, true);

    // Time moves only once the fade is running, so that 999 ms and then 1 ms are counted from its
    // start and add up to its full second.
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(999ms);
    EXPECT_EQ(a->parentWidget(), &container);
    EXPECT_EQ(b->parentWidget(), &container);
    EXPECT_TRUE(isAbove(*b, *a));
    EXPECT_LT(opacity(*b), 1.0);

    driver->advanceBy(1ms);
    EXPECT_EQ(opacity(*b), 1.0);
    EXPECT_EQ(b->parentWidget(), &container);
    ASSERT_TRUE(a) << "a covered view stays in the history";
    // Only the end of the fade detaches the covered view. Until then it must stay in the
    // container, or the half-transparent new view would have nothing behind it.
    EXPECT_EQ(a->parentWidget(), nullptr);
    EXPECT_EQ(container.presented(), b.data());
    EXPECT_EQ(container.history(), std::vector<QWidget*>{a.data()});
    settle();
    EXPECT_EQ(b->geometry(), container.rect()) << "the presented view fills the container";
}

// No events run between the pushes, so whatever they post arrives in settle(), after covered and
// removed have lost their place. A QWidget without a parent is a window, so showing one of them at
// that point would open it on the desktop.
TEST_F(MainWindowTests, aViewCoveredOrRemovedInTheTurnItWasPushedNeverShowsAsAWindowOfItsOwn) {
    WindowContentView container;
    container.resize(300, 400);
    container.show();
    QPointer<QWidget> covered = new QWidget;
    QPointer<QWidget> removed = new QWidget;
    QPointer<QWidget> top = new QWidget;
    container.push(covered, false);
    container.push(removed, false);
    container.remove(removed);
    container.push(top, false);
    settle();

    ASSERT_TRUE(covered) << "a covered view stays in the history";
    EXPECT_EQ(covered->parentWidget(), nullptr);
    EXPECT_FALSE(covered->isVisible());
    // Both outcomes are allowed: the removed view may be deleted already or still await deletion,
    // as long as it is not visible.
    EXPECT_TRUE(!removed || !removed->isVisible());
    EXPECT_TRUE(top->isVisible());
    EXPECT_EQ(container.presented(), top.data());
}

TEST_F(MainWindowTests, anAnimatedPopFadesTheLeavingViewOutOverThePreviousOneAndDeletesIt) {
    WindowContentView container;
    QPointer<QWidget> a = new QWidget;
    QPointer<QWidget> b = new QWidget;
    container.push(a, false);
    container.push(b, false);
    container.pop(true);

    // The stack changes at once, while the leaving view stays on top for the length of the fade.
    // From here on presented() is a, although b is still in the container.
    EXPECT_EQ(container.presented(), a.data());
    EXPECT_TRUE(isAbove(*b, *a)) << "the previous view comes back under the current one";
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(1s);
    EXPECT_EQ(opacity(*b), 0.0);
    settle();
    // Outside a running event loop, settle() leaves deleteLater() requests pending, so they are
    // delivered here by their event type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b) << "a view that left the stack is deleted";
    EXPECT_EQ(a->parentWidget(), &container);
}

TEST_F(MainWindowTests, aNewFirstScreenTakesThePlaceOfEveryScreenAndTheOldOnesAreDeleted) {
    auto provider = std::make_shared<MainWindowProvider>();
    provider->showWindow();
    auto* container = provider->windowController()->contentView.data();
    QPointer<QWidget> oldRoot = new QWidget;
    QPointer<QWidget> covered = new QWidget;
    QPointer<QWidget> top = new QWidget;
    // The last push is presented, and the two before it are in the history. The new first screen
    // therefore has to clear both places.
    for (auto* view : {oldRoot.data(), covered.data(), top.data()}) container->push(view, false);

    MainWindowScreenPresenter presenter(provider);
    QPointer<QWidget> root =
        presenter.presentFirstScreen("QWidget", {}, [] { return std::make_unique<QWidget>(); });
    ASSERT_TRUE(root);
    EXPECT_EQ(container->presented(), root.data());
    // The history holds the covered views only, so it is empty while the root is presented.
    EXPECT_TRUE(container->history().empty());
    EXPECT_EQ(root->parentWidget(), container);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldRoot);
    EXPECT_FALSE(covered);
    EXPECT_FALSE(top);

    // Going back to the root from a further view shows that the root itself was replaced: had an
    // old screen stayed at the bottom, it would come up here.
    container->push(new QWidget, false);
    container->popToRoot(false);
    EXPECT_EQ(container->presented(), root.data()) << "the root is the new first screen";
}

// The push of b starts a fade that ends by detaching the covered view a. The pop makes a the
// presented view again before that, so the clean-up has to look at what is presented when it runs,
// not at what was covered when the fade began.
TEST_F(MainWindowTests, aViewPoppedBackToDuringItsFadeStaysShown) {
    WindowContentView container;
    QPointer<QWidget> a = new QWidget;
    QPointer<QWidget> b = new QWidget;
    container.push(a, false);
    container.push(b, true);
    container.pop(false);  // back to a before b has faded in

    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(1s);
    settle();
    EXPECT_EQ(container.presented(), a.data());
    EXPECT_EQ(a->parentWidget(), &container) << "the fade's clean-up leaves a presented view in place";
}

// The five seconds are one of fade-in, three of rest and one of fade-out. The steps below add up
// to them: 1000 + 2999 + 1 + 999 + 1 = 5000 ms.
TEST_F(MainWindowTests, anOverlayShowsForFiveSecondsAndCompletesOnceAfterItsRemoval) {
    MainWindowProvider provider;
    provider.showWindow();
    auto* container = provider.windowController()->contentView.data();
    auto overlay = std::make_unique<QLabel>(QStringLiteral("Saved"));
    QPointer<QWidget> shown = overlay.get();
    int completions = 0;
    bool removedBeforeCompletion = false;
    provider.showOverlay(std::move(overlay), [&] {
        ++completions;
        // True only if the overlay still exists and has left the container when the handler runs.
        // The null check comes first because the QPointer may be empty by then.
        removedBeforeCompletion = shown && shown->parentWidget() == nullptr;
    });

    ASSERT_EQ(shown->parentWidget(), container);
    EXPECT_EQ(shown->y(), 50);
    // Compares the centres. One pixel of tolerance covers the rounding, as x() is a whole number
    // while half a width need not be.
    EXPECT_NEAR(shown->x() + shown->width() / 2.0, container->width() / 2.0, 1.0);
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(1s);
    EXPECT_EQ(opacity(*shown), 1.0);

    driver->advanceBy(2999ms);  // held for three seconds
    settle();
    EXPECT_EQ(opacity(*shown), 1.0);
    // The last millisecond of the rest makes the delayed removal due. settle() runs it, and only
    // then is there a second animation to wait for.
    driver->advanceBy(1ms);
    settle();
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(999ms);
    EXPECT_GT(opacity(*shown), 0.0);
    EXPECT_EQ(completions, 0);
    driver->advanceBy(1ms);
    settle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(removedBeforeCompletion);
    // Ten more seconds give a repeated completion the time to show up.
    driver->advanceBy(10s);
    settle();
    EXPECT_EQ(completions, 1);
}

// showWindow() is never called, so there is no container to put the overlay in. The ten seconds
// are twice an overlay's whole life, so a completion that was merely late would be counted.
TEST_F(MainWindowTests, anOverlayWithoutAWindowIsDroppedAndNeverCompletes) {
    MainWindowProvider provider;
    int completions = 0;
    provider.showOverlay(std::make_unique<QLabel>(QStringLiteral("Saved")), [&] { ++completions; });
    driver->advanceBy(10s);
    settle();
    EXPECT_EQ(completions, 0);
}

TEST_F(MainWindowTests, aMessageWiderThanTheWindowWrapsInsideIt) {
    MainWindowProvider provider;
    provider.showWindow();
    auto* container = provider.windowController()->contentView.data();
    const auto message = localized("weCouldntFindYourSignInURL");
    auto overlay = std::make_unique<EphemeralMessageOverlay>(message, Palette::redButtonColor(), Palette::icoExclamation());
    // Guards the test itself: if the message fitted on one line, the checks below would pass
    // without wrapping anything.
    ASSERT_GT(overlay->sizeHint().width(), container->width()) << "the message on one line is wider than the window";
    QPointer<EphemeralMessageOverlay> shown = overlay.get();
    provider.showOverlay(std::move(overlay), {});
    ASSERT_TRUE(driver->waitUntilStarted());
    driver->advanceBy(1s);

    ASSERT_TRUE(shown);
    EXPECT_TRUE(container->rect().contains(shown->geometry())) << "inside the window, with room on either side";
    EXPECT_GE(shown->x(), 16);
    const auto* label = shown->label();
    // The label's geometry is relative to its own parent. Adding the parent's position turns it
    // into overlay coordinates, provided that parent sits directly in the overlay.
    EXPECT_TRUE(shown->rect().contains(label->geometry().translated(label->parentWidget()->pos())));
    // heightForWidth() is the height the wrapped text needs at the label's present width, so a
    // smaller label would cut lines off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line of the message is shown";
    EXPECT_GT(label->height(), label->fontMetrics().height()) << "the message wraps";

    // Only the container is resized and no events are run afterwards, so the overlay has to follow
    // within the resize itself.
    container->resize(900, container->height());
    EXPECT_EQ(shown->width(), shown->sizeHint().width()) << "a wider window gives the message its own width again";
}

TEST_F(MainWindowTests, runAfterDelayFromABackgroundQueueRunsOnTheMainThreadWhenTheTimeHasCome) {
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> scheduled = false;
    std::atomic<bool> ran = false;
    // Not atomic, yet read without a race: it is written before ran is set and read only after ran
    // was seen as true.
    std::thread::id ranOn;
    platform::DispatchQueue::global()->async([&] {
        runAfterDelay(2.0, [&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        scheduled = true;
    });
    // The delay has to be registered before the clock moves. Otherwise its two seconds would count
    // from a later time, and 1999 ms + 1 ms would not reach it.
    ASSERT_TRUE(runUntil([&] { return scheduled.load(); }));
    clock->advance(1999ms);
    settle();
    EXPECT_FALSE(ran);
    clock->advance(1ms);
    ASSERT_TRUE(runUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, mainThread);
}

TEST_F(MainWindowTests, tagsNeedTheWindowAndEachTagIsFresh) {
    MainWindowProvider provider;
    EXPECT_EQ(provider.tagCurrentView(), "") << "before the window ever showed";
    EXPECT_EQ(provider.windowController(), nullptr) << "tagging does not make the window";

    provider.showWindow();
    auto* container = provider.windowController()->contentView.data();
    container->push(new QWidget, false);
    const auto first = provider.tagCurrentView();
    const auto second = provider.tagCurrentView();
    EXPECT_NE(first, second);
    EXPECT_TRUE(platform::Uuid::fromString(first));
    // The text is its own upper-case form, so tags are upper-case UUIDs and compare equal as plain
    // strings.
    EXPECT_EQ(first, QString::fromStdString(first).toUpper().toStdString());
    // Both tags point to index 0, the single view pushed. A second tag is added to the first and
    // does not replace it.
    EXPECT_EQ(container->tagged().at(first), 0U);
    EXPECT_EQ(container->tagged().at(second), 0U);
}

TEST_F(MainWindowTests, theWindowComesFromItsInterfaceFileWithACloseButtonOnly) {
    MainWindowProvider provider;
    // Before the first presentation there is neither a container nor a picture, and asking for
    // them gives null values.
    EXPECT_EQ(provider.windowContentView(), nullptr);
    EXPECT_TRUE(provider.snapshot().isNull());

    provider.presentWindow(true);
    auto* window = provider.windowController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), platform::AppMetadata::bundleName());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    ASSERT_NE(window->contentView, nullptr);
    EXPECT_EQ(window->centralWidget(), window->contentView.data());
    EXPECT_EQ(provider.windowContentView(), window->contentView.data());
    // The snapshot is measured in device pixels: a content view 400 wide at a ratio of 2 gives an
    // image 800 wide.
    EXPECT_EQ(provider.snapshot().size(), window->contentView->size() * window->contentView->devicePixelRatio());

    window->close();  // closing hides; the next presentation shows the same window
    provider.showWindow();
    EXPECT_EQ(provider.windowController(), window);
    EXPECT_TRUE(window->isVisible());
}

// The application, the window and the coordinator provider, recorded.
class RecordingApplication final : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<ColorScheme>) override {}
    void activate(bool ignoringOtherApps) override { activations.push_back(ignoringOtherApps); }
    void terminate(const void*) override {}
    std::vector<bool> activations;
};

// Counts its own starts, so that two coordinators started once each can be told from one started
// twice.
class CountingRootViewCoordinator final : public RootViewCoordinatorProtocol {
public:
    void start() override { ++starts; }
    int starts = 0;
};

class RecordingCoordinatorProvider final : public quarnel::testing::FakeCoordinatorProvider {
public:
    RecordingCoordinatorProvider() {
        // The base class's hook is set to a lambda that captures this, so the hook must not be
        // called after this object is gone. The same object is stored in made and returned, which
        // lets a test inspect it later and also keeps one reference to it.
        onMakeRootView = [this]() -> std::shared_ptr<RootViewCoordinatorProtocol> {
            made.push_back(std::make_shared<CountingRootViewCoordinator>());
            return made.back();
        };
    }
    std::vector<std::shared_ptr<CountingRootViewCoordinator>> made;
};

// Starts the presentation twice with a screen above the root each time. Every start has to pop
// back to TestView, activate the application, show the window, and make and start a coordinator of
// its own.
TEST_F(MainWindowTests, eachPresentationReturnsTheWindowToItsRootAndStartsANewRootCoordinator) {
    auto application = std::make_shared<RecordingApplication>();
    auto window = std::make_shared<RecordingScreenPresenter>();
    auto coordinators = std::make_shared<RecordingCoordinatorProvider>();
    MainWindowPresentationCoordinator presentation(application, window, coordinators);

    pushViewFromNib<TestView>(*window, std::make_shared<TestViewModel>());
    pushViewFromNib<UnknownImageTestView>(*window, std::make_shared<TestViewModel>());
    presentation.start();
    EXPECT_EQ(window->names(), std::vector<std::string>{"TestView"}) << "back at the root screen";
    pushViewFromNib<UnknownImageTestView>(*window, std::make_shared<TestViewModel>());
    presentation.start();

    EXPECT_EQ(window->names(), std::vector<std::string>{"TestView"});
    // Both activations pass true, so the window comes forward even while another application is
    // active.
    EXPECT_EQ(application->activations, (std::vector<bool>{true, true}));
    EXPECT_EQ(window->windowShows, 2);
    ASSERT_EQ(coordinators->made.size(), 2U);
    EXPECT_EQ(coordinators->made[0]->starts, 1);
    EXPECT_EQ(coordinators->made[1]->starts, 1);
    // The presentation holds the newest coordinator only, so the first one is left with the single
    // reference in made.
    EXPECT_EQ(presentation.rootViewCoordinator(), coordinators->made[1]);
    EXPECT_EQ(coordinators->made[0].use_count(), 1) << "the earlier root coordinator is released (only the test holds it)";
}

TEST_F(MainWindowTests, aRecordedScreenGivesTheTestItsViewModel) {
    RecordingScreenPresenter window;
    auto model = std::make_shared<TestViewModel>();
    std::vector<TestViewModel::Action> actions;
    model->handler = [&](TestViewModel::Action action) { actions.push_back(action); };
    // The recording presenter makes no view and so returns null, although the screen is recorded,
    // as the next checks show.
    EXPECT_EQ(pushViewFromNib<TestView>(window, model), nullptr);

    ASSERT_NE(window.presented(), nullptr);
    EXPECT_EQ(window.presentedName(), "TestView");
    // model() is asked for the type that was pushed, the shared pointer and not the view model
    // itself. Calling yes() on it reaches the handler set above, so a test can act as the user
    // without a widget.
    window.presented()->model<std::shared_ptr<TestViewModel>>()->yes();
    EXPECT_EQ(actions, std::vector{TestViewModel::Action::yes});
}

TEST_F(MainWindowTests, thePresenterPushesALoadedScreenAndShowsNothingOtherwise) {
    auto provider = std::make_shared<MainWindowProvider>();
    MainWindowScreenPresenter presenter(provider);
    EXPECT_EQ(pushViewFromNib<TestView>(presenter, std::make_shared<TestViewModel>()), nullptr) << "no window yet";

    provider->showWindow();
    auto* container = provider->windowController()->contentView.data();
    // This screen does not load even though the window is there. The container must stay
    // untouched, without an empty view on its stack.
    EXPECT_EQ(pushViewFromNib<UnknownImageTestView>(presenter, std::make_shared<TestViewModel>()), nullptr);
    EXPECT_EQ(container->presented(), nullptr);
    EXPECT_EQ(container->presentedViewClassName(), "");

    auto model = std::make_shared<TestViewModel>();
    auto* view = pushViewFromNib<TestView>(presenter, model);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(container->presented(), view);
    // The view holds the very model that was passed in, so changes made through either are seen by
    // both.
    EXPECT_EQ(view->viewModel().value(), model);
    EXPECT_EQ(view->parentWidget(), container);
    EXPECT_EQ(opacity(*view), 1.0) << "pushed without animation";
    // Flows ask which screen is on top by its class's name, without the namespace.
    EXPECT_EQ(container->presentedViewClassName(), "TestView");
}

// A screen standing in for the real ones in the screenshots.
std::unique_ptr<QWidget> placeholderScreen() {
    // The layout and the label are children of the screen, so whoever takes the returned pointer
    // owns all three.
    auto screen = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(screen.get());
    auto* label = new QLabel(QStringLiteral("Placeholder screen"), screen.get());
    label->setObjectName(QStringLiteral("placeholderLabel"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return screen;
}

TEST_F(MainWindowTests, screenshotsOfTheWindowWithAScreenAndAnOverlay) {
    MainWindowProvider provider;
    provider.showWindow();
    auto* window = provider.windowController();
    // release() gives up ownership to the container, which becomes the parent of the view it
    // presents.
    window->contentView->push(placeholderScreen().release(), false);
    auto overlay = std::make_unique<QLabel>(QStringLiteral("An overlay message"));
    overlay->setObjectName(QStringLiteral("overlayMessage"));
    overlay->setMargin(12);
    overlay->setFrameStyle(QFrame::Box);
    provider.showOverlay(std::move(overlay), {});
    ASSERT_TRUE(driver->waitUntilStarted());
    // Completes the overlay's fade-in. As the clock then stands still, both pictures show it fully
    // opaque and at the same moment.
    driver->advanceBy(1s);

    const auto images = ScreenHarness::saveScreenshots(*window, QStringLiteral("MainWindow"));
    // One image for each colour scheme.
    ASSERT_EQ(images.size(), 2U);
    EXPECT_NE(images[0], images[1]) << "the light and the dark scheme differ";
    EXPECT_EQ(images[0].size(), window->size() * window->devicePixelRatio());
}

}  // namespace

}  // namespace quarnel::uitest
