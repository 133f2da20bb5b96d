/*
 * Checks the palette of named colours and images, and how the light or dark scheme decides which
 * value a colour gives. The palette tests compare entries by address, look them up by name and
 * load the resources behind them. The scheme tests drive the one shared AppearanceManager with a
 * desktop scheme, a forced scheme and a scheme forced on a single widget, then read the result
 * through resolvedFor, the application's QPalette or the schemeChanged signal. That manager
 * outlives a test, so the tests that change it hold a SchemeGuard. The last test maps raw portal
 * values to schemes without the manager.
 */
#include <QApplication>
#include <QDBusVariant>
#include <QFile>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/DesktopColorScheme.h"
#include "Authenticator/View/Kit/Palette.h"
#include "UITestSupport.h"

namespace quarnel {
namespace {

using uitest::contrastRatio;

// Puts the shared manager back to no forced scheme on a light desktop when the test's scope ends.
// As this happens in the destructor, it also runs when a failed ASSERT returns early, so a dark
// scheme cannot leak into the next test.
class SchemeGuard {
public:
    ~SchemeGuard() {
        AppearanceManager::shared().setForcedScheme(std::nullopt);
        AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
    }
};

TEST(PaletteTests, anEntryIsOneObjectUnderItsExactName) {
    // Addresses are compared, not values: a getter that built an equal entry on each call would
    // fail here.
    EXPECT_EQ(&Palette::backgroundColor(), &Palette::backgroundColor());
    EXPECT_EQ(&Palette::crossMark(), &Palette::crossMark());
    EXPECT_EQ(&Palette::crossMark().icon(), &Palette::crossMark().icon());
    // The spelling "Seletion" is part of the key. Lookup is exact, so the usual spelling two lines
    // down finds nothing and gives nullptr.
    EXPECT_EQ(Palette::tableCellSeletionColor().name(), QStringLiteral("TableCellSeletionColor"));
    EXPECT_EQ(Palette::colorNamed("TableCellSeletionColor"), &Palette::tableCellSeletionColor());
    EXPECT_EQ(Palette::colorNamed("TableCellSelectionColor"), nullptr);
    EXPECT_EQ(Palette::imageNamed("ico_backArrow_ia"), &Palette::icoBackArrowIa());
}

TEST(PaletteTests, everyColourHasBothSchemesAndEveryImageIsAResource) {
    for (const auto* color : Palette::allColors()) {
        SCOPED_TRACE(color->name().toStdString());
        EXPECT_TRUE(color->resolved(ColorScheme::light).isValid());
        EXPECT_TRUE(color->resolved(ColorScheme::dark).isValid());
        // Looking the name up must lead back to the same object, which would fail if two colours
        // shared a name.
        EXPECT_EQ(Palette::colorNamed(color->name().toStdString()), color);
    }
    for (const auto* image : Palette::allImages()) {
        SCOPED_TRACE(image->name().toStdString());
        // Stops the test at a missing file, since the two checks after it read the same resource.
        ASSERT_TRUE(QFile::exists(image->resourcePath()));
        EXPECT_TRUE(QSvgRenderer(image->resourcePath()).isValid());
        EXPECT_FALSE(image->icon().pixmap(16, 16).isNull());
    }
}

TEST(PaletteTests, textKeepsFourAndAHalfToOneOnItsBackgroundInBothSchemes) {
    // Holds references, so it relies on the getters returning long-lived entries rather than
    // temporaries.
    struct Pair {
        const NamedColor& text;
        const NamedColor& background;
    };
    // Each button title is paired with its resting, hover and pressed backgrounds, because a title
    // that reads well at rest can fade once the fill changes. The warning text is checked on both
    // the yellow and the red warning background.
    const Pair pairs[] = {
        {Palette::primaryButtonTitleColor(), Palette::primaryButtonBackgroundColor()},
        {Palette::primaryButtonTitleColor(), Palette::primaryButtonHoverBackgroundColor()},
        {Palette::primaryButtonTitleColor(), Palette::primaryButtonPressedBackgroundColor()},
        {Palette::secondaryButtonTitleColor(), Palette::secondaryButtonBackgroundColor()},
        {Palette::secondaryButtonTitleColor(), Palette::secondaryButtonHoverBackgroundColor()},
        {Palette::secondaryButtonTitleColor(), Palette::secondaryButtonPressedBackgroundColor()},
        {Palette::tertiaryButtonTitleColor(), Palette::tertiaryButtonBackgroundColor()},
        {Palette::tertiaryButtonTitleColor(), Palette::tertiaryButtonHoverBackgroundColor()},
        {Palette::tertiaryButtonTitleColor(), Palette::tertiaryButtonPressedBackgroundColor()},
        {Palette::dangerButtonTitleColor(), Palette::dangerButtonBackgroundColor()},
        {Palette::dangerButtonTitleColor(), Palette::dangerButtonHoverBackgroundColor()},
        {Palette::dangerButtonTitleColor(), Palette::dangerButtonPressedBackgroundColor()},
        {Palette::hyperlinkButtonTitleColor(), Palette::backgroundColor()},
        {Palette::hyperlinkColor(), Palette::backgroundColor()},
        {Palette::primaryTextColor(), Palette::backgroundColor()},
        {Palette::textDetailColor(), Palette::backgroundColor()},
        {Palette::captionColor(), Palette::backgroundColor()},
        {Palette::buttonTextColor(), Palette::backgroundColor()},
        {Palette::warningTextColor(), Palette::yellowWarningBackgroundColor()},
        {Palette::warningTextColor(), Palette::redWarningBackgroundColor()},
        {Palette::redButtonColor(), Palette::backgroundColor()},
        {Palette::greenSuccess(), Palette::backgroundColor()},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& pair : pairs) {
            SCOPED_TRACE((pair.text.name() + QStringLiteral(" on ") + pair.background.name()).toStdString());
            // 4.5 to 1 is the WCAG AA minimum for text of normal size. The trace names the pair
            // and the message adds the scheme, so a failure can be placed without a debugger.
            EXPECT_GE(contrastRatio(pair.text.resolved(scheme), pair.background.resolved(scheme)), 4.5)
                << (scheme == ColorScheme::dark ? "dark" : "light");
        }
    }
}

TEST(PaletteTests, aColourResolvesUnderTheNearestForcedSchemeElseTheApplications) {
    // Declared before the window, so it is destroyed after it: the widgets are already gone when
    // the scheme is put back.
    SchemeGuard guard;
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* control = new QWidget(panel);
    const auto& background = Palette::backgroundColor();

    // With nothing forced, the desktop decides. The next step forces light on the application,
    // which wins over the dark desktop.
    AppearanceManager::shared().setDesktopScheme(ColorScheme::dark);
    EXPECT_EQ(background.resolvedFor(control), background.resolved(ColorScheme::dark));
    AppearanceManager::shared().setForcedScheme(ColorScheme::light);
    EXPECT_EQ(background.resolvedFor(control), background.resolved(ColorScheme::light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), background.resolved(ColorScheme::light));

    // Forcing dark on the panel reaches the control inside it but not the window above it: the
    // search goes from the widget up through its parents, and the application's scheme is used
    // only if none of them is forced.
    AppearanceManager::forceScheme(panel, ColorScheme::dark);
    EXPECT_EQ(background.resolvedFor(control), background.resolved(ColorScheme::dark));
    EXPECT_EQ(background.resolvedFor(&window), background.resolved(ColorScheme::light));
    // An empty value removes the panel's own scheme, so the control falls back to the
    // application's forced light and not to the desktop's dark.
    AppearanceManager::forceScheme(panel, std::nullopt);
    EXPECT_EQ(background.resolvedFor(control), background.resolved(ColorScheme::light));

    // The dark desktop set at the start was remembered while light was forced, so it takes effect
    // again without being set anew.
    AppearanceManager::shared().setForcedScheme(std::nullopt);
    EXPECT_EQ(background.resolvedFor(control), background.resolved(ColorScheme::dark));
}

TEST(PaletteTests, aSchemeChangeIsAnnouncedOnceAndRepaintsThroughThePalette) {
    SchemeGuard guard;
    QSignalSpy changes(&AppearanceManager::shared(), &AppearanceManager::schemeChanged);
    // The scheme is expected to be light already, so this call must stay silent. The check depends
    // on earlier tests having left light behind, which is what the guard is for.
    AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
    EXPECT_EQ(changes.count(), 0);
    AppearanceManager::shared().setDesktopScheme(ColorScheme::dark);
    AppearanceManager::shared().setForcedScheme(ColorScheme::dark);  // no change of scheme
    // Two calls, one signal: the first turns light to dark, the second forces the dark that
    // already applies. The ASSERT protects the at(0) below it.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<ColorScheme>(), ColorScheme::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), Palette::primaryTextColor().resolved(ColorScheme::dark));
}

TEST(PaletteTests, thePortalsColourSchemeValueMapsToAScheme) {
    struct Case {
        QVariant value;
        ColorScheme expected;
    };
    // Only the unsigned number 1 means dark, whether bare or wrapped in one or two D-Bus variants,
    // so the wrapping has to be peeled off until a plain value is left. Other numbers, a string,
    // even "dark", and an invalid QVariant all fall back to light.
    const Case cases[] = {
        {QVariant::fromValue(1u), ColorScheme::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))), ColorScheme::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))))),
         ColorScheme::dark},
        {QVariant::fromValue(0u), ColorScheme::light},
        {QVariant::fromValue(2u), ColorScheme::light},
        {QVariant(QStringLiteral("dark")), ColorScheme::light},
        {QVariant(), ColorScheme::light},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DesktopColorScheme::schemeFromPortalValue(value), expected) << value.toString().toStdString();
    }
}

}  // namespace
}  // namespace quarnel
