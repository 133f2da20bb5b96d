/*
 * Exercises custom buttons, button cells, text field cells and a scroll view with a focus ring:
 * their geometry, their colours and their answer to the mouse. The geometry tests call the cells
 * directly with hand-picked rectangles, while the others build a widget and look at its size,
 * clicks or layer. Controls made in code have no layer until awakeFromNib() runs, so that call
 * comes before the layer's colours are read. Layer and title colours are compared by the address
 * of the palette entry, so two entries that happen to look alike still count as different.
 */
#include <QGraphicsEffect>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Authenticator/View/Controls/ButtonCells.h"
#include "Authenticator/View/Controls/CustomButtons.h"
#include "Authenticator/View/Controls/CustomFocusRingScrollView.h"
#include "Authenticator/View/Controls/TextFieldCells.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

struct TitleRectCase {
    const char* name;
    // One signature for all the cells, so that a single loop can drive them although the dynamic
    // cell takes its title from a button and not from a string.
    std::function<QRectF(const QRectF& bounds, qreal height, const QString& title)> titleRect;
    bool matchingTitle;
    // Positive is downwards: a mirrored top of 33 is 1 below the standard 32.
    qreal expectedShiftFromStandard;  // against the standard rectangle's top
};

// Bounds 40 high with a 15-high title: the standard top is 20 + floor(25 / 2) = 32, the mirrored one 33.
TEST(CustomControlsTests, titleRectanglesMirrorAndAdjustAsTheCellsSay) {
    const VelkAccountButtonCell account;
    const AnotherAccountButtonCell another;
    const DynamicButtonCell dynamic;
    CellButton host;
    const auto accountRect = [&](const QRectF& b, qreal h, const QString& t) { return account.titleRect(b, h, t); };
    const auto anotherRect = [&](const QRectF& b, qreal h, const QString& t) { return another.titleRect(b, h, t); };
    // The dynamic cell is handed its host and no title, so the text has to be on the host before
    // the call.
    const auto dynamicRect = [&](const QRectF& b, qreal h, const QString& t) {
        host.setText(t);
        return dynamic.titleRect(b, h, host);
    };
    // For another account with a matching title, the second mirroring turns the base cell's 2 up
    // into 2 down, and 1 is then taken off: 32 + 2 - 1 = 33, a shift of 1.
    const TitleRectCase cases[] = {
        {"account, other title: mirrored only", accountRect, false, 1},
        {"account, matching title: mirrored, 2 up", accountRect, true, 1 - 2},
        {"another account, other title: the mirrorings cancel", anotherRect, false, 0},
        {"another account, matching title: 2 from the base cell, less 1", anotherRect, true, 1},
        {"dynamic: mirrored only", dynamicRect, false, 1},
        {"dynamic: no adjustment for any title", dynamicRect, true, 1},
    };
    const QRectF bounds(10, 20, 100, 40);
    // The standard rectangle is 2 narrower on each side: x = 10 + 2 = 12 and width = 100 - 4 = 96.
    // The shifts below are measured from it, so the test stops if it is wrong.
    const auto standard = ButtonCell::standardTitleRect(bounds, 15);
    ASSERT_EQ(standard, QRectF(12, 32, 96, 15));
    for (const auto& testCase : cases) {
        const auto title = testCase.matchingTitle ? localized("useAnotherAccount") : QStringLiteral("use another account");
        const auto rect = testCase.titleRect(bounds, 15, title);
        EXPECT_EQ(rect, standard.translated(0, testCase.expectedShiftFromStandard)) << testCase.name;
    }
}

TEST(CustomControlsTests, aTallTextIsCentredAboveItsRectangle) {
    const CenteredTextFieldCell cell;
    struct Case {
        QRectF titleRect;
        qreal cellHeight;
        QRectF expected;
    };
    // The cell moves the text 3 to the right and down by half the spare height, and leaves the
    // width alone: (30 - 16) / 2 = 7, (10 - 16) / 2 = -3 and (20 - 20) / 2 = 0.
    const Case cases[] = {
        {{0, 0, 100, 30}, 16, {3, 7, 100, 16}},
        {{0, 0, 100, 10}, 16, {3, -3, 100, 16}},  // taller than its rectangle: a negative offset
        {{5, 8, 50, 20}, 20, {8, 8, 50, 20}},
    };
    for (const auto& testCase : cases) EXPECT_EQ(cell.interiorRect(testCase.titleRect, testCase.cellHeight), testCase.expected);
    // The plain custom cell gives the rectangle back as it was, even when the text is too tall for
    // it.
    EXPECT_EQ(CustomTextFieldCell().interiorRect({0, 0, 100, 10}, 16), QRectF(0, 0, 100, 10));
}

TEST(CustomControlsTests, aDisabledDynamicButtonLetsEveryClickThrough) {
    QWidget window;
    window.resize(200, 100);
    auto* behind = new QPushButton(&window);
    behind->setGeometry(0, 0, 200, 100);
    // Made after its sibling, the button is stacked above it and would receive the click at the
    // centre if it took part in hit testing.
    auto* button = new DynamicButton(&window);
    button->setGeometry(50, 25, 100, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy behindClicks(behind, &QPushButton::clicked);
    QSignalSpy buttonClicks(button, &QPushButton::clicked);
    const QPoint centre(100, 50);

    ASSERT_TRUE(button->buttonDisabled());
    EXPECT_EQ(window.childAt(centre), behind);
    // The click goes to the window's handle so that Qt picks the receiver itself. A click sent
    // straight to the button would skip the choice under test.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(buttonClicks.count(), 0);
    EXPECT_EQ(behindClicks.count(), 1);

    button->setButtonDisabled(false);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(buttonClicks.count(), 1);
    EXPECT_EQ(behindClicks.count(), 1);
}

TEST(CustomControlsTests, aNavigationButtonTakesItsColoursOrClearsItsBackground) {
    struct Case {
        const char* name;
        const NamedColor* pressed;
        const NamedColor* hover;
    };
    const Case cases[] = {
        {"no colours: every state clears the background", nullptr, nullptr},
        {"both colours", &Palette::tableCellSeletionColor(), &Palette::tableCellHoverColor()},
    };
    for (const auto& testCase : cases) {
        NavigationButton button;
        button.resize(80, 30);
        button.backgroundColorWhilePressed = testCase.pressed;
        button.backgroundColorOnHover = testCase.hover;
        // Without a layer there is nothing to paint, and the call must not make one.
        button.updateBackground();
        EXPECT_FALSE(button.layer()) << "without set-up the button has no layer: " << testCase.name;
        button.awakeFromNib();
        enter(button);
        EXPECT_TRUE(button.isHovered());
        // A null pointer stands for a cleared background, so the same expectations serve the case
        // without colours.
        EXPECT_EQ(button.layer()->backgroundColor, testCase.hover) << testCase.name;
        press(button);
        EXPECT_EQ(button.layer()->backgroundColor, testCase.pressed) << testCase.name;
        // The pointer is still over the button after the release, so the hover colour comes back
        // and not the cleared background.
        release(button);
        EXPECT_EQ(button.layer()->backgroundColor, testCase.hover) << testCase.name;
        leave(button);
        EXPECT_FALSE(button.isHovered());
        EXPECT_EQ(button.layer()->backgroundColor, nullptr) << testCase.name;
    }
}

TEST(CustomControlsTests, theFocusRingScrollViewDrawsItsRingClearWhenAskedAndSkipsLayerWorkWithoutALayer) {
    CustomFocusRingScrollView scrollView;
    // This border has no layer to go to and is not kept for later: after set-up the layer has
    // grey, 1 and 4 instead of red, 3 and 3.
    scrollView.setBorder(Palette::textInputLimitsRed(), 3, 3);
    scrollView.applyErrorShadow();
    EXPECT_FALSE(scrollView.layer()) << "made in code, before set-up: no layer, nothing done";
    EXPECT_EQ(scrollView.graphicsEffect(), nullptr);

    scrollView.awakeFromNib();
    ASSERT_TRUE(scrollView.layer());
    EXPECT_EQ(scrollView.layer()->borderColor, &systemLightGrayColor());
    EXPECT_EQ(scrollView.layer()->borderWidth, 1);
    EXPECT_EQ(scrollView.layer()->cornerRadius, 4);
    EXPECT_EQ(scrollView.focusRingColor(), Palette::selectRingColor().resolvedFor(&scrollView));
    scrollView.showRing = false;
    EXPECT_EQ(scrollView.focusRingColor().alpha(), 0);

    scrollView.applyErrorShadow();
    EXPECT_TRUE(scrollView.layer()->showsShadow());
    ASSERT_NE(scrollView.graphicsEffect(), nullptr);
    EXPECT_TRUE(scrollView.graphicsEffect()->isEnabled());
    // A shadow lies outside the bounds, so masking to them ends it. The effect object stays in
    // place and is merely disabled.
    scrollView.setMasksToBounds(true);
    EXPECT_FALSE(scrollView.layer()->showsShadow());
    EXPECT_FALSE(scrollView.graphicsEffect()->isEnabled());
}

TEST(CustomControlsTests, marginsAreAddedOnceAndTheMarginButtonFollowsThePointer) {
    CustomMarginButton margin;
    margin.setText(QStringLiteral("Submit"));
    DynamicButton dynamic;
    dynamic.setText(QStringLiteral("Submit"));
    WideNextButton wide;
    wide.setText(QStringLiteral("Submit"));
    CellButton plain;
    plain.setText(QStringLiteral("Submit"));
    // Measuring the same text without margins keeps the test independent of font and style.
    // Margins added twice would show as 60 by 40 more.
    const auto base = plain.sizeHint();
    EXPECT_EQ(margin.sizeHint(), base + QSize(30, 20));
    EXPECT_EQ(dynamic.sizeHint(), base + QSize(30, 20));
    // The width is 310 and not the text's width plus 30; the height still follows the text.
    EXPECT_EQ(wide.sizeHint(), QSize(310, base.height() + 20));

    margin.awakeFromNib();
    ASSERT_TRUE(margin.layer());
    EXPECT_EQ(margin.layer()->backgroundColor, &Palette::backgroundColor());
    EXPECT_EQ(margin.layer()->borderColor, &Palette::secondaryButtonColor());
    EXPECT_EQ(margin.titleColor(), &Palette::secondaryButtonColor());
    enter(margin);
    EXPECT_EQ(margin.layer()->backgroundColor, &Palette::secondaryHoverButtonFillColor());
    EXPECT_EQ(margin.titleColor(), &Palette::secondaryHoverButtonColor());
    leave(margin);
    EXPECT_EQ(margin.layer()->borderColor, &Palette::secondaryButtonColor());
}

TEST(CustomControlsTests, theColouredCellsTakeTheirColourWhenSetUp) {
    struct Case {
        const char* cellClass;
        // A reference, so that the address taken in the loop is that of the palette's own entry
        // and not of a copy.
        const NamedColor& colour;
    };
    const Case cases[] = {
        {"CustomButtonCell", Palette::backgroundColor()},
        {"BorderlessButtonCell", Palette::backgroundColor()},
        {"CustomBlueButtonCell", Palette::primaryButtonColor()},
        {"AccountMenuButtonCell", Palette::accountMenuButtonColor()},
        {"RedRemoveButtonCell", Palette::redButtonColor()},
    };
    for (const auto& testCase : cases) {
        CellButton button;
        button.setCellClass(QString::fromLatin1(testCase.cellClass));
        auto* cell = button.cell<CustomButtonCell>();
        ASSERT_NE(cell, nullptr) << testCase.cellClass;
        // All five start from the background colour, so for the last three the later check proves
        // that awakeFromNib() changed it.
        EXPECT_EQ(cell->buttonColor, &Palette::backgroundColor()) << testCase.cellClass;
        button.awakeFromNib();
        EXPECT_EQ(cell->buttonColor, &testCase.colour) << testCase.cellClass;
    }
    CellButton unknown;
    unknown.setCellClass(QStringLiteral("NoSuchCell"));
    EXPECT_EQ(unknown.cell(), nullptr);
}

}  // namespace
}  // namespace quarnel::uitest
