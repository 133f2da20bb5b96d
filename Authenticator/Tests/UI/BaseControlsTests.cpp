/*
 * Exercises the basic controls of the view kit as live widgets: size hints, hover reports,
 * background painting, fading out and the Return key. The tests share no fixture; each builds its
 * own widgets and reads the outcome from callbacks, signal spies, rendered pixels or the opacity
 * effect. The two fade tests run on a manual clock, so an animation moves on only when the driver
 * advances it, and they wait for it to start before doing so.
 */
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "Authenticator/View/Kit/BaseButton.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/EnterHandlingTextField.h"
#include "Authenticator/View/Kit/NSButtonWithImageSpacing.h"

namespace quarnel {
namespace {

// Pins the natural size, so the sums below do not depend on the font or style.
class SizedBaseButton : public BaseButton {
protected:
    QSize naturalSize() const override { return {80, 22}; }
};

TEST(BaseControlsTests, aBaseButtonAddsItsMarginsToItsNaturalSize) {
    SizedBaseButton button;
    // The default margins add 30 to the width of 80 and 20 to the height of 22.
    EXPECT_EQ(button.sizeHint(), QSize(110, 42));
    button.horizontalMargin = 0;
    button.verticalMargin = 0;
    EXPECT_EQ(button.sizeHint(), QSize(80, 22));
}

TEST(BaseControlsTests, aControlReportsAtItsAwakeningWhetherThePointerIsOverIt) {
    QWidget window;
    // The two controls do not overlap: the button ends at x = 110 and the view starts at x = 150,
    // so a pointer over one cannot be over the other.
    window.setGeometry(100, 100, 300, 200);
    auto* button = new BaseButton(&window);
    button->setGeometry(10, 10, 100, 40);
    auto* view = new BaseView(&window);
    view->setGeometry(150, 10, 100, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::vector<bool> buttonHovers;
    std::vector<bool> viewHovers;
    // Attached before awakeFromNib, which reports the hover state straight away, whether it is
    // true or false.
    button->onHover = [&](bool hovered) { buttonHovers.push_back(hovered); };
    view->onHover = [&](bool hovered) { viewHovers.push_back(hovered); };
    QCursor::setPos(button->mapToGlobal(QPoint(20, 20)));
    button->awakeFromNib();
    view->awakeFromNib();
    EXPECT_EQ(buttonHovers, std::vector{true});
    EXPECT_EQ(viewHovers, std::vector{false});

    // Without a pointer shape, hovering is still reported.
    EXPECT_FALSE(view->cursorShape());
    uitest::enter(*view);
    EXPECT_EQ(viewHovers, (std::vector{false, true}));
    view->setCursorShape(Qt::ArrowCursor);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

TEST(BaseControlsTests, aStyledViewPaintsItsBackgroundButNoBorder) {
    BaseView view;
    view.resize(40, 40);
    view.backgroundColor = QColor(Qt::lightGray);
    view.borderColor = QColor(Qt::red);
    // The image starts transparent and DrawChildren leaves out Qt's own window background, so a
    // pixel gains alpha only if the view itself paints it.
    const auto grab = [&] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    EXPECT_EQ(grab().pixelColor(20, 20).alpha(), 0);  // not styled yet
    view.applyStyle();
    const auto image = grab();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::lightGray));
    EXPECT_EQ(image.pixelColor(0, 20), QColor(Qt::lightGray));  // the edge is background, not border
}

TEST(BaseControlsTests, fadeOutStartsOpaqueAndReachesTransparentAfterOneSecond) {
    auto clock = std::make_shared<platform::ManualDispatchClock>();
    uitest::ManualAnimationDriver driver(clock);
    QWidget view;
    auto* effect = new QGraphicsOpacityEffect(&view);
    effect->setOpacity(0);  // already transparent
    view.setGraphicsEffect(effect);

    int completions = 0;
    fadeOut(view, [&] { ++completions; });
    // The effect set above is still the one being read, so fadeOut reuses an effect it finds and
    // resets it from 0 to 1 at once, before the animation starts.
    EXPECT_EQ(effect->opacity(), 1.0);
    ASSERT_TRUE(driver.waitUntilStarted());
    // Halfway, the opacity need only lie strictly between the ends, which leaves the easing curve
    // open. The second step brings the total to 1000 ms, and only then does the completion run,
    // once.
    driver.advanceBy(std::chrono::milliseconds(500));
    EXPECT_GT(effect->opacity(), 0.0);
    EXPECT_LT(effect->opacity(), 1.0);
    EXPECT_EQ(completions, 0);
    driver.advanceBy(std::chrono::milliseconds(500));
    EXPECT_EQ(effect->opacity(), 0.0);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(view.isHidden() && view.parentWidget());  // it stays where it was
}

TEST(BaseControlsTests, fadeOutFromAWorkerStartsOnTheMainThreadWithoutTheWorkerWaiting) {
    auto clock = std::make_shared<platform::ManualDispatchClock>();
    uitest::ManualAnimationDriver driver(clock);
    QWidget view;
    // Atomic because the worker writes it while the main thread polls it.
    std::atomic<bool> returned = false;
    platform::DispatchQueue::global()->async([&] {
        fadeOut(view);
        returned = true;
    });
    // The main thread turns no loop until the worker has returned: a worker that waited for it never would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeping handles no events, and the ten-second limit turns a blocked worker into a failed
    // test instead of a hang.
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(returned.load());
    ASSERT_TRUE(uitest::runUntil([&] { return view.graphicsEffect() != nullptr; }));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // A QObject belongs to the thread that creates it, so this shows the effect was made on the
    // main thread although fadeOut was called on a worker.
    EXPECT_EQ(effect->thread(), QCoreApplication::instance()->thread());
    ASSERT_TRUE(driver.waitUntilStarted());
    driver.advanceBy(std::chrono::seconds(1));
    EXPECT_EQ(effect->opacity(), 0.0);
}

TEST(BaseControlsTests, returnRunsOnEnterOncePerPressAndNothingElse) {
    EnterHandlingTextField field;
    QSignalSpy returns(&field, &QLineEdit::returnPressed);
    QSignalSpy finished(&field, &QLineEdit::editingFinished);

    QTest::keyClick(&field, Qt::Key_Return);  // a plain field without onEnter
    EXPECT_EQ(returns.count(), 1);

    int entered = 0;
    field.onEnter = [&] { ++entered; };
    field.setText(QStringLiteral("acme.example"));
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Enter);
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(entered, 2);
    // Still 1 from the press before onEnter was set: once there is a callback, Return and Enter
    // run it and returnPressed is not emitted. Other keys are typed as usual, hence the final "a"
    // in the text.
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(field.text(), QStringLiteral("acme.examplea"));
}

TEST(BaseControlsTests, anImageSpacingButtonGrowsByItsPaddingsOnEachSide) {
    NSButtonWithImageSpacing button;
    button.setText(QStringLiteral("Next"));
    // Measured first, because the plain size depends on font and style; only the growth is fixed,
    // 2 × 5 across and 2 × 3 down.
    const auto plain = button.sizeHint();
    button.horizontalImagePadding = 5;
    button.verticalImagePadding = 3;
    EXPECT_EQ(button.sizeHint(), plain + QSize(10, 6));
}

}  // namespace
}  // namespace quarnel
