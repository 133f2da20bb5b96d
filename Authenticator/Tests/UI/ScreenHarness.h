#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

namespace quarnel::uitest {

// What every screen's test checks, besides its own behaviour: the screen is drawn in the light and the dark
// scheme and saved for review under build/<preset>/ui-screenshots/<platform>/, and checked structurally.
class ScreenHarness {
public:
    // Saves <name>-light.png and <name>-dark.png; answers the two images.
    static std::vector<QImage> saveScreenshots(QWidget& screen, const QString& name);

    // Problems found in the controls the screen shows (hidden ones are skipped), one line each; empty when the
    // screen is sound:
    //  - every control (button, field, label with text) has an object name;
    //  - every text key the screen uses has a text in the catalogue, and no control shows a key;
    //  - no text is clipped by its control;
    //  - every control has an accessible name.
    static std::vector<std::string> structuralProblems(QWidget& screen, const QStringList& textKeys);

    // The object names of the controls that Tab reaches from the screen's first one, in order.
    static QStringList tabOrder(QWidget& screen);

    // Fraction of pixels that differ by more than `tolerance` in any channel; 1 when the sizes differ.
    static double differingPixels(const QImage& actual, const QImage& expected, int tolerance);

    static QString screenshotDirectory();
};

}  // namespace quarnel::uitest
