/*
 * Checks how the styled buttons, text styles, fixed-size content and progress spinner look and
 * behave, on real widgets. Most tests bring a widget into one state (pointer position, colour
 * scheme, or trim and angle), render it into an image through painted and compare single pixels
 * with palette colours through near; others read geometry, fonts or cursors. The animated spinner
 * runs on a manually advanced clock, so its values are compared with exact times and with a curve
 * solved separately here. Each test builds its own widgets, and the last one puts the button
 * states side by side for screenshots.
 */
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "Authenticator/View/Styles/FixedContent.h"
#include "Authenticator/View/Styles/Spinner.h"
#include "Authenticator/View/Styles/TextStyles.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel {
namespace {

using uitest::enter;
using uitest::leave;

// Within antialiasing of the expected colour.
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    // Alpha isn't compared, so a fully transparent pixel counts as black here. The tolerance
    // applies to each channel separately: with 3, a red of 100 matches 97 to 103, however well
    // green and blue agree.
    const bool close = std::abs(actual.red() - expected.red()) <= tolerance &&
                       std::abs(actual.green() - expected.green()) <= tolerance &&
                       std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (close) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

QImage painted(QWidget& widget) {
    // One image pixel stands for one widget coordinate, which lets the tests address pixels by
    // widget position.
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so without the fill any spot the widget leaves
    // unpainted would give a random colour.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

enum class Pointer { away, over, pressed };

// Puts the pointer where the case wants it, as the window system reports it.
void movePointer(StyledButton& button, Pointer pointer) {
    // Pressed passes both conditions: the pointer enters first and then presses. Nothing here
    // releases or leaves again, so a widget keeps the state and every case needs a fresh one.
    if (pointer != Pointer::away) enter(button);
    if (pointer == Pointer::pressed) uitest::press(button);
}

TEST(StyleTests, buttonsPaintTheirLookForEachPointerStateInBothSchemes) {
    struct Case {
        // References, not copies: the styles and colours must outlive the case table.
        const ButtonStyle& style;
        Pointer pointer;
        const NamedColor& background;  // inside the top inset, left of the label
        const NamedColor& border;      // top edge, for the outlined look
    };
    const Case cases[] = {
        {ButtonStyles::secondary(), Pointer::away, Palette::backgroundColor(), Palette::secondaryButtonColor()},
        {ButtonStyles::secondary(), Pointer::over, Palette::secondaryHoverButtonFillColor(),
         Palette::secondaryHoverButtonColor()},
        {ButtonStyles::tertiary(), Pointer::away, Palette::tertiaryButtonBackgroundColor(),
         Palette::tertiaryButtonBackgroundColor()},
        {ButtonStyles::tertiary(), Pointer::over, Palette::tertiaryButtonHoverBackgroundColor(),
         Palette::tertiaryButtonHoverBackgroundColor()},
        // Pressed under the pointer: pressed wins over hovered.
        {ButtonStyles::tertiary(), Pointer::pressed, Palette::tertiaryButtonPressedBackgroundColor(),
         Palette::tertiaryButtonPressedBackgroundColor()},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& [style, pointer, background, border] : cases) {
            // A new button per case and scheme, so no hover or press carries over from the case
            // before.
            StyledButton button(style, QStringLiteral("Close"));
            button.resize(button.sizeHint());
            // The scheme is forced on the button itself, so the result doesn't depend on the
            // scheme of the machine running the test.
            AppearanceManager::forceScheme(&button, scheme);
            movePointer(button, pointer);
            const auto image = painted(button);
            // Failure label in the form scheme/style/pointer, as numbers: the pointer part is 0
            // for away, 1 for over and 2 for pressed.
            const auto where = std::to_string(static_cast<int>(scheme)) + "/" + std::to_string(style.index()) + "/" +
                               std::to_string(static_cast<int>(pointer));
            EXPECT_TRUE(near(image.pixelColor(6, 4), background.resolved(scheme))) << where;
            // The middle of row 0 lies on the top edge, clear of the corners. Where a look has no
            // outline, the table repeats the background as the border.
            EXPECT_TRUE(near(image.pixelColor(button.width() / 2, 0), border.resolved(scheme))) << where;
        }
    }
}

TEST(StyleTests, aLinkIsUnderlinedByOnePixelOnlyWhileThePointerIsOverIt) {
    StyledButton link(ButtonStyles::link(), QStringLiteral("Learn more"));
    link.resize(link.sizeHint());
    const auto colour = Palette::hyperlinkButtonTitleColor().resolvedFor(&link);
    // Counts rows upwards from the bottom, 0 being the last one. The image is passed in because
    // the link is painted again after every pointer change.
    const auto bottomRow = [&](const QImage& image, int fromBottom) {
        return image.pixelColor(link.width() / 2 + 1, image.height() - 1 - fromBottom);
    };
    // "Learn more" has no descenders: the rows below its baseline hold nothing but the underline.
    auto image = painted(link);
    EXPECT_FALSE(near(bottomRow(image, 0), colour));
    EXPECT_EQ(link.underlineHeight(), 0);

    enter(link);
    image = painted(link);
    EXPECT_TRUE(near(bottomRow(image, 0), colour));
    EXPECT_FALSE(near(bottomRow(image, 1), colour)) << "the underline is one pixel high";
    EXPECT_EQ(link.underlineHeight(), 1);

    leave(link);
    // Leaving has to take the underline away again; a link that only ever added it would pass the
    // checks above.
    EXPECT_FALSE(near(bottomRow(painted(link), 0), colour));
}

TEST(StyleTests, aHoveredButtonThatGoesAwayLeavesNoPointerBehind) {
    QWidget window;
    window.resize(300, 200);
    auto* button = new StyledButton(ButtonStyles::secondary(), QStringLiteral("Close"), &window);
    button->resize(button->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Balanced enter and leave pairs first: a cursor pushed on entering but not popped on leaving
    // would pile up here and show in the override check at the end.
    for (int pass = 0; pass < 3; ++pass) {
        enter(*button);
        leave(*button);
    }
    // This enter has no matching leave, so the button is deleted while still hovered.
    enter(*button);
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    // Deleting a child removes it from its parent, so the window won't delete it a second time
    // when it goes out of scope.
    delete button;
    QCoreApplication::processEvents();
    // A null override cursor means the application-wide cursor stack is empty; the window must
    // also still have its own arrow.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(StyleTests, aButtonsLabelCanLeadWithAnImage) {
    StyledButton plain(ButtonStyles::tertiary(), QStringLiteral("Back"));
    StyledButton back(ButtonStyles::tertiary(), QStringLiteral("Back"));
    back.setLeadingIcon(TextIconModifier{QStringLiteral("ico_backArrow_ia"), 16, 16, Qt::AlignVCenter});
    // The icon adds its own width of 16 and one spacing, and nothing else, to the same label
    // without an icon.
    EXPECT_EQ(back.sizeHint().width(), plain.sizeHint().width() + 16 + StyledButton::kIconSpacing);
    EXPECT_EQ(back.font().pixelSize(), TextIconModifier::kTextSize);
}

TEST(StyleTests, textStylesSetFontsAndANamedColourThatFollowsTheScheme) {
    QWidget screen;
    auto* caption = new QLabel(QStringLiteral("Checked just now"), &screen);
    // Applied once, before any scheme is forced. The two colour checks below therefore show that
    // the label follows a change made on its parent without being styled again.
    TextStyleModifier{15, QStringLiteral("CaptionColor")}.apply(*caption);
    EXPECT_EQ(caption->font().pixelSize(), 15);
    EXPECT_EQ(caption->font().weight(), QFont::Normal);
    AppearanceManager::forceScheme(&screen, ColorScheme::light);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), Palette::captionColor().resolved(ColorScheme::light));
    AppearanceManager::forceScheme(&screen, ColorScheme::dark);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), Palette::captionColor().resolved(ColorScheme::dark));

    auto* heading = new QLabel(&screen);
    Heading1{TextMetrics::heading()}.apply(*heading);
    EXPECT_EQ(heading->font().pixelSize(), 28);
    EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
    auto* body = new QLabel(&screen);
    Paragraph{TextMetrics::body()}.apply(*body);
    EXPECT_EQ(body->font().pixelSize(), 17);
    EXPECT_TRUE(body->wordWrap());
    EXPECT_EQ(body->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // Tests just the leading bit, so whatever vertical alignment is set alongside it doesn't
    // matter.
    EXPECT_TRUE(body->alignment() & Qt::AlignLeading);
}

TEST(StyleTests, fixedContentAsksFor600By540AndFillsTheWindowItIsGiven) {
    // It asks for 600 x 540; in a window it takes the whole window, wider or narrower.
    FixedContent alone(new QWidget());
    EXPECT_EQ(alone.sizeHint(), QSize(600, 540));
    alone.resize(alone.sizeHint());
    alone.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(alone.content()->geometry(), QRect(0, 0, 600, 540));
    EXPECT_TRUE(near(alone.grab().toImage().pixelColor(2, 2), Palette::backgroundColor().resolvedFor(&alone)));

    struct Case {
        QSize window;
        QSize contentMinimum;
        QRect expected;
    };
    // Without a minimum the content takes the window's exact size. In the last case it is larger
    // than the window and stays centred: (480 - 600) / 2 = -60 and (620 - 700) / 2 = -40, so equal
    // parts are cut off on opposite sides.
    for (const auto& [window, minimum, expected] : {Case{{480, 620}, {0, 0}, {0, 0, 480, 620}},
                                                    Case{{700, 600}, {0, 0}, {0, 0, 700, 600}},
                                                    Case{{480, 620}, {600, 700}, {-60, -40, 600, 700}}}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // The layout's default margins would make the content smaller than the window and break
        // the size comparison.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget();
        content->setMinimumSize(minimum);
        auto* fixed = new FixedContent(content, &host);
        layout->addWidget(fixed);
        host.resize(window);
        host.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(fixed->size(), window);
        // A content wider than the window is cut off, never the window grown.
        EXPECT_EQ(content->geometry(), expected);
    }
}

// The ease-out curve (control points (0, 0) and (0.58, 1)) at a time fraction, solved here on its own.
double easeOutAt(double time) {
    // Horizontal part of the Bezier curve. The first control point is (0, 0), so its term drops
    // out. The result rises steadily over 0 to 1, which the bisection below relies on.
    const auto x = [](double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; };
    double low = 0, high = 1;
    // Sixty halvings narrow the interval to the limits of a double. For time 0.5 the parameter
    // comes out near 0.626, and the returned progress near 0.685.
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (x(middle) < time ? low : high) = middle;
    }
    const double s = (low + high) / 2;
    return 3 * (1 - s) * s * s + s * s * s;
}

TEST(StyleTests, theSpinnerTurnsFortyTimesOnTheAnimationClockAndRestsAtTheEnd) {
    auto clock = std::make_shared<platform::ManualDispatchClock>();
    // Declared before the spinner, so it is destroyed after it and stays alive for as long as the
    // spinner can be animating.
    uitest::ManualAnimationDriver driver(clock);
    InProgressView spinner(true);
    spinner.resize(spinner.sizeHint());
    EXPECT_EQ(spinner.currentOuterTrim(), 0);  // not on screen yet: nothing moves
    spinner.show();
    ASSERT_TRUE(driver.waitUntilStarted());

    struct Step {
        int advanceMilliseconds;
        double trim;
    };
    const double middle = easeOutAt(0.5);
    // Advances add up: the checks fall at 0, 750, 1500 and 2250 ms. At 1500 ms the expected trim
    // is 0, not 1, so the instant a turn ends already belongs to the next one.
    for (const auto& [advance, trim] : {Step{0, 0}, Step{750, middle}, Step{750, 0}, Step{750, middle}}) {
        driver.advanceBy(std::chrono::milliseconds(advance));
        EXPECT_NEAR(spinner.currentOuterTrim(), trim, 1e-3) << advance;
        // The angle runs on the same curve as the trim, about 246 degrees at mid-turn. Its
        // tolerance of 0.5 covers the trim's, since 360 * 0.001 is 0.36.
        EXPECT_NEAR(spinner.currentAngle(), 360 * trim, 0.5) << advance;
        EXPECT_EQ(spinner.spinner().outerTrim(), spinner.currentOuterTrim());
    }
    // One and a half turns are already over, so forty more go past the end of the animation and
    // not just up to it.
    driver.advanceBy(std::chrono::milliseconds(40 * InProgressView::kCycleMilliseconds));
    EXPECT_EQ(spinner.currentOuterTrim(), 1);
    EXPECT_EQ(spinner.currentAngle(), 360);
    driver.advanceBy(std::chrono::seconds(10));
    EXPECT_EQ(spinner.currentOuterTrim(), 1) << "it does not start again";
}

TEST(StyleTests, aSpinnerStoppedMidwayShowsTheFullRingAndDoesNotStartAgain) {
    auto clock = std::make_shared<platform::ManualDispatchClock>();
    uitest::ManualAnimationDriver driver(clock);
    InProgressView spinner(true);
    spinner.show();
    ASSERT_TRUE(driver.waitUntilStarted());
    driver.advanceBy(std::chrono::milliseconds(750));
    // Stopping resets both values to 0 at once, without the clock moving; a trim of 0 draws the
    // full ring in the arc colour.
    spinner.setAnimating(false);
    EXPECT_EQ(spinner.spinner().outerTrim(), 0);
    EXPECT_EQ(spinner.spinner().rotationAngle(), 0);

    // Its values went to their end when it started; shown again, it rests there.
    spinner.setAnimating(true);
    driver.advanceBy(std::chrono::milliseconds(750));
    EXPECT_EQ(spinner.spinner().outerTrim(), 1);
    EXPECT_EQ(spinner.spinner().rotationAngle(), 360);
}

// Ring or arc at the compass points of the spinner's circles (radius 13 from the centre).
struct Compass {
    // Clockwise from three o'clock, the same order in which expectCompass lists its sample points.
    const NamedColor* right;
    const NamedColor* bottom;
    const NamedColor* left;
    const NamedColor* top;
};

void expectCompass(QWidget& spinner, const Compass& expected, const std::string& where) {
    const auto image = painted(spinner);
    const QPoint centre(spinner.width() / 2, spinner.height() / 2);
    // With an even size the true centre lies between pixels. Offsets of +13 and -14 then pick
    // pixels equally far out on both sides, their middles 13.5 from the centre.
    const QPoint points[] = {centre + QPoint(13, 0), centre + QPoint(0, 13), centre - QPoint(14, 0), centre - QPoint(0, 14)};
    const NamedColor* colours[] = {expected.right, expected.bottom, expected.left, expected.top};
    for (int index = 0; index < 4; ++index) {
        // The tolerance of 40 allows for blended stroke edges. Arc and ring can be told apart only
        // while their colours differ by more than that in some channel.
        EXPECT_TRUE(near(image.pixelColor(points[index]), colours[index]->resolvedFor(&spinner), 40))
            << where << " point " << index;
    }
}

TEST(StyleTests, theSpinnerDrawsItsArcFromTheTrimClockwiseTurnedByItsAngle) {
    const auto* arc = &Palette::shapeColor();
    const auto* ring = &Palette::shapeAltColor();
    SpinnerView spinner;
    spinner.resize(spinner.sizeHint());
    struct Case {
        qreal trim;
        qreal angle;
        Compass expected;
    };
    // The trim is the fraction cut from the start of the circle, counted clockwise from three
    // o'clock. At 0.5 the stretch through six o'clock goes and bottom shows the ring; turning by
    // 90 moves that gap on to nine o'clock. Both ends of the arc still count as arc.
    const Case cases[] = {
        {0, 0, {arc, arc, arc, arc}},
        {0.5, 0, {arc, ring, arc, arc}},    // from nine o'clock over twelve to three
        {0.5, 90, {arc, arc, ring, arc}},   // the same half turned a quarter: twelve over three to six
        {1, 0, {ring, ring, ring, ring}},
    };
    for (const auto& [trim, angle, expected] : cases) {
        spinner.setValues(trim, angle);
        expectCompass(spinner, expected, std::to_string(trim) + "/" + std::to_string(angle));
    }

    InProgressView still(false);
    still.resize(still.sizeHint());
    still.show();
    EXPECT_EQ(still.spinner().outerTrim(), 0);
    EXPECT_EQ(still.spinner().rotationAngle(), 0);
    expectCompass(still, {arc, arc, arc, arc}, "not animating");
}

TEST(StyleTests, theStyledButtonsAsReviewedInBothSchemes) {
    QWidget gallery;
    gallery.setObjectName(QStringLiteral("styledButtonsGallery"));
    gallery.resize(240, 260);
    int top = 10;
    const std::pair<const ButtonStyle*, Pointer> states[] = {
        {&ButtonStyles::secondary(), Pointer::away}, {&ButtonStyles::secondary(), Pointer::over},
        {&ButtonStyles::tertiary(), Pointer::away},  {&ButtonStyles::tertiary(), Pointer::over},
        {&ButtonStyles::tertiary(), Pointer::pressed}, {&ButtonStyles::link(), Pointer::away},
        {&ButtonStyles::link(), Pointer::over},
    };
    for (const auto& [style, pointer] : states) {
        auto* button = new StyledButton(*style, QStringLiteral("Close"), &gallery);
        // The top offset grows with every button, so the names are unique, starting with button10.
        button->setObjectName(QStringLiteral("button%1").arg(top));
        button->move(10, top);
        button->resize(button->sizeHint());
        movePointer(*button, pointer);
        top += button->height() + 6;
    }
    // Not animating, so the spinner looks the same whenever the screenshots are taken.
    auto* spinner = new InProgressView(false, &gallery);
    spinner->move(150, 10);
    spinner->resize(spinner->sizeHint());
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    const auto images = uitest::ScreenHarness::saveScreenshots(gallery, QStringLiteral("StyledButtons"));
    // An assertion and not an expectation, because the next line indexes both images.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0], images[1]);
    EXPECT_EQ(uitest::ScreenHarness::structuralProblems(gallery, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarnel
