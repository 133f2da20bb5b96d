/*
 * Drives HoverButton with simulated enter, press, release and leave events, then reads the look
 * its cell holds, the clicks and hover reports it sends, and the pixels it paints. Colours are
 * mostly compared by address: each palette entry is one shared object, so two entries stay
 * distinct even where they resolve to the same colour. The cell holds the look of the moment,
 * while the button's own getters give the colours set for each state.
 */
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {
namespace {

using uitest::enter;
using uitest::leave;
using uitest::press;
using uitest::release;

// A button whose content alone measures a given size, as an AppKit button's natural size would.
class SizedHoverButton : public HoverButton {
public:
    explicit SizedHoverButton(QSize natural) : natural_(natural) {}

protected:
    // A given size keeps font metrics, which differ between machines, out of the expected hints.
    QSize naturalSize() const override { return natural_; }

private:
    QSize natural_;
};

TEST(HoverButtonTests, sizeIsTheNaturalSizePlusEachPaddingOnceOrTheFixedWidth) {
    struct Case {
        qreal fixedWidth;
        QSize expected;
    };
    // Padding is a total and not an amount per side: 80 + 30 = 110 wide and 20 + 20 = 40 high. A
    // fixed width of 0 or -1 counts as none, while 200 replaces the whole width, padding included,
    // and leaves the height at 40.
    for (const auto& [fixedWidth, expected] : {Case{0, {110, 40}}, Case{-1, {110, 40}}, Case{200, {200, 40}}}) {
        SizedHoverButton button({80, 20});
        button.setHorizontalPadding(30);
        button.setVerticalPadding(20);
        button.setFixedWidth(fixedWidth);
        EXPECT_EQ(button.sizeHint(), expected) << fixedWidth;
    }
}

TEST(HoverButtonTests, aButtonWithoutAStyleHasAWhiteTitleOnThePrimaryBackground) {
    HoverButton button;
    // The cell's title colour and the button's titleColor() are different palette entries here, so
    // one cannot stand in for the other.
    EXPECT_EQ(button.cell().titleColor, &Palette::white());
    EXPECT_EQ(button.cell().backgroundColor, &Palette::primaryButtonBackgroundColor());
    EXPECT_EQ(&button.titleColor(), &Palette::primaryButtonTitleColor());
    EXPECT_EQ(button.cornerRadius(), 4);
    EXPECT_TRUE(button.isBadgeHidden());
    EXPECT_EQ(button.focusPolicy(), Qt::StrongFocus);
}

TEST(HoverButtonTests, theBadgeIsACircleOfRadiusSevenOnTheImageRectanglesCorner) {
    HoverButtonCell cell;
    cell.imageHorizontalPadding = 8;
    cell.imageVerticalPadding = 8;
    const QRectF frame(0, 0, 40, 40);
    // The paddings leave an image rectangle from 8 to 32 in both directions. Its top right corner
    // (32, 8) is the circle's centre, so the 14 by 14 square around it starts at (25, 1).
    EXPECT_EQ(cell.badgeRect(frame), QRectF(32 - 7, 8 - 7, 14, 14));

    // Drawn only when shown and only for an image-only button with an image.
    HoverButton button;
    button.resize(40, 40);
    button.setImageHorizontalPadding(8);
    button.setImageVerticalPadding(8);
    button.applyIconStyle();
    button.setBadgeHidden(false);
    const auto badge = Palette::iconButtonBadgeColor().resolvedFor(&button);
    // This is the centre of the badge, away from its smoothed edge, so the colour can be compared
    // exactly. Each call paints the button anew and so sees the latest settings.
    const auto pixelAtBadge = [&] { return button.grab().toImage().pixelColor(32, 8); };
    EXPECT_NE(pixelAtBadge(), badge);  // no image: background only
    button.setIcon(Palette::crossMark().icon());
    EXPECT_EQ(pixelAtBadge(), badge);
    button.setBadgeHidden(true);
    EXPECT_NE(pixelAtBadge(), badge);
}

TEST(HoverButtonTests, aTitleBesideATallImageUsesThePointSizeAndCentresThePair) {
    const QRectF frame(0, 0, 200, 40);
    QFont font;
    font.setPixelSize(16);
    // The image is scaled to the font's 16 pixels in height, a quarter of 64, which makes it 8
    // wide. With a gap of 8 and a title of 100 the pair is 116 wide, so it starts at (200 - 116) /
    // 2 = 42 and the title at 58. Vertically the image starts at (40 - 16) / 2 = 12.
    const auto layout = HoverButtonCell::layoutTitleWithImage(frame, QSizeF(32, 64), font, 100);
    EXPECT_EQ(layout.imageRect.size(), QSizeF(8, 16));
    const qreal offset = (200 - (8 + 100 + 8)) / 2.0;
    EXPECT_EQ(layout.imageRect.topLeft(), QPointF(offset, 12));
    EXPECT_EQ(layout.titleRect.left(), offset + 8 + 8);
}

TEST(HoverButtonTests, looksFollowThePointerAndTheActionGoesOutOnReleaseWhileHovered) {
    HoverButton button;
    button.applySecondaryStyle();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    std::vector<bool> hovers;
    button.onHover = [&](bool hovered) { hovers.push_back(hovered); };

    press(button);
    EXPECT_EQ(button.cell().backgroundColor, &Palette::secondaryButtonPressedBackgroundColor());
    // A press changes the look even without hovering, but the action also needs the pointer to
    // have entered.
    release(button);  // never entered: no action
    EXPECT_EQ(clicks.count(), 0);

    enter(button);
    enter(button);  // a second report of the same state tells nobody
    EXPECT_TRUE(button.isHovered());
    EXPECT_EQ(button.cell().backgroundColor, &Palette::secondaryButtonHoverBackgroundColor());
    press(button);
    EXPECT_EQ(clicks.count(), 0);  // never on press
    release(button);
    EXPECT_EQ(clicks.count(), 1);
    // The release drops the hover look although the pointer has not left.
    EXPECT_EQ(button.cell().backgroundColor, &Palette::secondaryButtonBackgroundColor());  // normal until re-entered

    press(button);
    leave(button);
    // Leaving ended the hover between press and release, so the count stays at 1. The list holds
    // one true for the two enters and one false for this leave.
    release(button);  // released after leaving
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

TEST(HoverButtonTests, aDisabledButtonIsFaintTakesNoPressAndStillReportsHovering) {
    HoverButton button;
    button.applyPrimaryStyle();
    button.resize(120, 40);
    QSignalSpy clicks(&button, &QPushButton::clicked);
    std::vector<bool> hovers;
    button.onHover = [&](bool hovered) { hovers.push_back(hovered); };
    const auto background = Palette::primaryButtonBackgroundColor().resolvedFor(&button);

    struct State {
        bool enabled;
        Qt::CursorShape cursor;
        int alpha;  // of the background at the button's corner area
    };
    for (const auto& [enabled, cursor, alpha] :
         {State{false, Qt::ArrowCursor, qRound(0.38 * 255)}, State{true, Qt::PointingHandCursor, 255}}) {
        SCOPED_TRACE(enabled);
        button.setEnabled(enabled);
        EXPECT_EQ(button.cursor().shape(), cursor);
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise be painted
        // under the button and hide its transparency. On the transparent image the disabled
        // background keeps its own alpha, 0.38 * 255 rounded to 97.
        button.render(&image, {}, {}, QWidget::DrawChildren);
        // At half the height and 6 pixels in, the point lies on the background, clear of the
        // rounded corners. The tolerance of 2 covers the rounding of premultiplied colours.
        const auto pixel = image.pixelColor(6, 20);
        EXPECT_NEAR(pixel.alpha(), alpha, 2);
        EXPECT_NEAR(pixel.red(), background.red(), 2);
    }

    button.setEnabled(false);
    // Hover reports still go out while the button is disabled; only the look and the action are
    // held back.
    enter(button);
    EXPECT_EQ(button.cell().backgroundColor, &Palette::primaryButtonBackgroundColor());  // keeps its look
    press(button);
    release(button);
    leave(button);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

TEST(HoverButtonTests, aPresetTwiceIsAPresetOnceAndLeavesWhatItDoesNotWrite) {
    const auto snapshot = [](const HoverButton& button) {
        // Covers both the stored settings and the cell's present colours, so a preset that updated
        // only one of them differently the second time would show up.
        return std::tuple{&button.backgroundColor(), &button.hoverBackgroundColor(), &button.pressedBackgroundColor(),
                          &button.titleColor(),      &button.hoverTitleColor(),      &button.pressedTitleColor(),
                          button.bezelWidth(),        button.horizontalPadding(),     button.verticalPadding(),
                          button.font(),              button.imagePosition(),         &button.badgeColor(),
                          button.cell().titleColor,   button.cell().backgroundColor,  button.titleUnderlineStyle()};
    };
    using Preset = void (HoverButton::*)();
    for (const Preset preset : {&HoverButton::applyPrimaryStyle, &HoverButton::applySecondaryStyle,
                                &HoverButton::applyTertiaryStyle, &HoverButton::applyDangerStyle,
                                &HoverButton::applyLinkStyle, &HoverButton::applyIconStyle}) {
        HoverButton once;
        HoverButton twice;
        (once.*preset)();
        (twice.*preset)();
        (twice.*preset)();
        // A preset has to set values outright: one that added its padding to the present one would
        // differ after the second call.
        EXPECT_EQ(snapshot(once), snapshot(twice));
    }

    // The values are unlike those the presets write, so a kept value can be told from a written
    // one. The icon look leaves the padding of 3 alone. The primary look then overwrites the
    // paddings, font, badge colour and image position, but not the corner radius, image padding or
    // badge visibility.
    HoverButton button;
    button.setBadgeColor(Palette::greenSuccess());
    button.setHorizontalPadding(3);
    button.setCornerRadius(9);
    button.setImageHorizontalPadding(5);
    button.setBadgeHidden(false);
    button.applyIconStyle();
    EXPECT_EQ(button.imagePosition(), ImagePosition::imageOnly);
    EXPECT_EQ(button.horizontalPadding(), 3);  // the icon look keeps paddings, font and title colour
    button.applyPrimaryStyle();
    EXPECT_EQ(&button.badgeColor(), &Palette::iconButtonBadgeColor());
    EXPECT_EQ(button.imagePosition(), ImagePosition::noImage);
    EXPECT_EQ(button.cornerRadius(), 9);
    EXPECT_EQ(button.imageHorizontalPadding(), 5);
    EXPECT_FALSE(button.isBadgeHidden());
    EXPECT_EQ(button.horizontalPadding(), 30);
    EXPECT_EQ(button.verticalPadding(), 20);
    EXPECT_EQ(button.font().pixelSize(), 16);
    EXPECT_EQ(button.font().weight(), QFont::Medium);
}

TEST(HoverButtonTests, aLinkIsUnderlinedOnlyWhileHoveredOrPressed) {
    HoverButton button;
    button.applyLinkStyle();
    struct Step {
        void (*event)(QWidget&);
        UnderlineStyle underline;
    };
    // The steps build on each other, all on one button. The release ends the underline with the
    // pointer still inside, and it returns with the enter that follows a leave.
    const Step steps[] = {{uitest::enter, UnderlineStyle::single},
                          {uitest::press, UnderlineStyle::single},
                          {uitest::release, UnderlineStyle::none},
                          {uitest::leave, UnderlineStyle::none},
                          {uitest::enter, UnderlineStyle::single}};
    EXPECT_EQ(button.cell().titleUnderlineStyle, UnderlineStyle::none);
    for (const auto& [event, underline] : steps) {
        event(button);
        EXPECT_EQ(button.cell().titleUnderlineStyle, underline);
        EXPECT_EQ(button.cell().titleColor, &Palette::hyperlinkButtonTitleColor());
        EXPECT_EQ(button.cell().backgroundColor, &Palette::clear());
    }
}

TEST(HoverButtonTests, theBackButtonIsTertiaryWithTheArrowAndTheBackText) {
    HoverButton button;
    button.setupBackButton();
    EXPECT_EQ(&button.backgroundColor(), &Palette::tertiaryButtonBackgroundColor());
    // The literal ties this check to the English text.
    EXPECT_EQ(button.text(), QStringLiteral("Back"));
    EXPECT_FALSE(button.icon().isNull());
}

}  // namespace
}  // namespace quarnel
