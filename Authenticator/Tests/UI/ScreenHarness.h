#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel::uitest {

// What every screen's test checks, besides its own behaviour: the screen is drawn in the light and the dark
// scheme and saved for review under build/<preset>/ui-screenshots/<platform>/, and checked structurally.
class ScreenHarness {
public:
    // The main window's content, where every screen of the flows is shown.
    static constexpr QSize kMainWindowSize{480, 620};

    // WCAG's least contrast for controls and large text.
    static constexpr double kMinimumContrast = 3.0;

    // Saves <name>-light.png and <name>-dark.png, and the same drawn at scale 2 as <name>-light@2x.png and
    // <name>-dark@2x.png; answers the two images at scale 1.
    static std::vector<QImage> saveScreenshots(QWidget& screen, const QString& name);

    // Problems found in the controls the screen shows (hidden ones are skipped), one line each; empty when the
    // screen is sound:
    //  - every control (button, field, label with text) has an object name;
    //  - every text key the screen uses has a text in the catalogue, and no control shows a key;
    //  - no text is clipped by its control;
    //  - every control has an accessible name;
    //  - every widget lies inside the screen and inside its parent (a scroll area's content excepted);
    //  - every image a label shows has as many device pixels per point as the screen (sharp at a scale of 2);
    //  - every enabled control (its text, its outline or, for a check box or radio button, its indicator)
    //    stands out from its background by kMinimumContrast, in the light and the dark scheme, at scale 1 and 2;
    //  - focus indicators and accessible names (focusAndNameProblems, FocusChecks.h);
    //  - text, marks, edges and meaningful images against WCAG's figures, and overlaps (readabilityProblems,
    //    ScreenReadability.h).
    static std::vector<std::string> structuralProblems(QWidget& screen, const QStringList& textKeys);

    // The screen drawn in a scheme at a scale (device pixels per point).
    static QImage render(QWidget& screen, ColorScheme scheme, int scale);

    // The object names of the controls that Tab reaches from the screen's first one, in order.
    static QStringList tabOrder(QWidget& screen);

    // Fraction of pixels that differ by more than `tolerance` in any channel; 1 when the sizes differ.
    static double differingPixels(const QImage& actual, const QImage& expected, int tolerance);

    // build/<preset>/ui-screenshots/<platform>, with "-scale2" when the tests run at QT_SCALE_FACTOR=2.
    static QString screenshotDirectory();
};

}  // namespace quarnel::uitest
