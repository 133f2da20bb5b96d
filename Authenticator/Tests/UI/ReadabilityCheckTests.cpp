#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <algorithm>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/Palette.h"
#include "ScreenReadability.h"

namespace quarnel::uitest {
namespace {

// A white screen in either scheme, so that what is measured is only what each case puts on it.
class WhiteScreen : public QWidget {
protected:
    void paintEvent(QPaintEvent* /*event*/) override { QPainter(this).fillRect(rect(), Qt::white); }
};

QLabel* label(QWidget& screen, const QString& name, const QString& colour, QRect geometry) {
    auto* text = new QLabel(QStringLiteral("Readable words"), &screen);
    text->setObjectName(name);
    text->setStyleSheet(QStringLiteral("color: ") + colour);
    text->setGeometry(geometry);
    return text;
}

QLabel* image(QWidget& screen, const QString& name, QColor colour, QRect geometry) {
    auto* picture = new QLabel(&screen);
    picture->setObjectName(name);
    QPixmap pixmap(geometry.size());
    pixmap.fill(colour);
    picture->setPixmap(pixmap);
    picture->setGeometry(geometry);
    return picture;
}

bool mentions(const std::vector<std::string>& problems, const std::string& name) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& problem) { return problem.rfind(name, 0) == 0; });
}

// What a user sees is what is measured: a faint text or a meaningful faint image is reported; a button's rounded
// corners, a thin stroke's smoothed edges, a decorative image and what a tip covers are not.
TEST(ReadabilityCheckTests, reportsWhatAUserCannotReadAndNothingElse) {
    WhiteScreen screen;
    screen.resize(400, 300);
    label(screen, QStringLiteral("faintText"), QStringLiteral("#BBBBBB"), {10, 10, 180, 24});
    label(screen, QStringLiteral("darkText"), QStringLiteral("#333333"), {10, 40, 180, 24});
    image(screen, QStringLiteral("faintImage"), QColor(0xEE, 0xEE, 0xEE), {10, 70, 24, 24});
    markDecorative(*image(screen, QStringLiteral("decorativeImage"), QColor(0xEE, 0xEE, 0xEE), {40, 70, 24, 24}));
    // Hovered, the tertiary button fills a rounded shape whose corners show the white behind it.
    auto* hovered = new HoverButton(&screen);
    hovered->setObjectName(QStringLiteral("hoveredButton"));
    hovered->applyTertiaryStyle();
    hovered->setText(QStringLiteral("Back"));
    hovered->setGeometry(10, 110, 120, 40);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hovered, &enter);
    // A cross of thin strokes, most of whose pixels are smoothed edges.
    auto* cross = new HoverButton(&screen);
    cross->setObjectName(QStringLiteral("crossButton"));
    cross->setAccessibleName(QStringLiteral("Close"));
    cross->applyIconStyle();
    cross->setIcon(Palette::crossMark().icon());
    cross->setIconSize({12, 12});
    cross->setImageHorizontalPadding(4);
    cross->setImageVerticalPadding(4);
    cross->setGeometry(150, 110, 20, 20);
    // A tip that fills itself, shown over a text; beside them two texts that overlap.
    auto* covered = label(screen, QStringLiteral("coveredText"), QStringLiteral("#333333"), {200, 10, 180, 24});
    auto* tip = new QFrame(&screen);
    tip->setAutoFillBackground(true);
    tip->setGeometry(200, 0, 180, 40);
    // The tip's text and background are the scheme's.
    auto* tipText = new QLabel(QStringLiteral("A tip"), tip);
    tipText->setObjectName(QStringLiteral("tipText"));
    tipText->setGeometry(4, 8, 170, 24);
    tip->raise();
    label(screen, QStringLiteral("firstOverlapping"), QStringLiteral("#333333"), {200, 200, 180, 24});
    label(screen, QStringLiteral("secondOverlapping"), QStringLiteral("#333333"), {220, 210, 180, 24});
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    ASSERT_TRUE(hovered->isHovered());
    ASSERT_TRUE(covered->visibleRegion().isEmpty());

    const auto problems = readabilityProblems(screen);
    for (const char* unreadable : {"faintText: text contrast", "faintImage: image contrast",
                                   "firstOverlapping overlaps secondOverlapping"}) {
        EXPECT_TRUE(mentions(problems, unreadable)) << unreadable;
    }
    for (const char* readable : {"darkText", "decorativeImage", "hoveredButton", "crossButton", "coveredText", "tipText"}) {
        EXPECT_FALSE(mentions(problems, readable)) << readable << " in " << ::testing::PrintToString(problems);
    }
}

}  // namespace
}  // namespace quarnel::uitest
