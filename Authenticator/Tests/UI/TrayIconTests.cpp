/*
 * Holds the icon made by TrayIcon::make to the drawing of the palette's SVG icon. Both icons pass
 * through the same helpers, so a mismatch comes from the icons and not from how they were drawn.
 * The sizes in kDrawnSides are compared at scale 1, then a grid of sizes, modes, states and
 * scales, and last what each icon paints into a rectangle.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/TrayIcon.h"

namespace quarnel {
namespace {

const QIcon& svgImage() {
    return Palette::velkStatusMenuIcon().icon();
}

// The size is in logical pixels and the scale multiplies it: 22 at scale 2.0 asks for a drawing of
// up to 44 pixels a side.
QImage drawnBy(const QIcon& icon, QSize size, qreal scale, QIcon::Mode mode = QIcon::Normal,
               QIcon::State state = QIcon::Off) {
    return icon.pixmap(size, scale, mode, state).toImage();
}

TEST(TrayIconTests, theKeptPixmapsAreTheSvgsOwnDrawing) {
    const auto tray = TrayIcon::make();
    for (const int side : TrayIcon::kDrawnSides) {
        const QSize size(side, side);
        const auto fromSvg = drawnBy(svgImage(), size, 1.0);
        ASSERT_EQ(fromSvg.format(), QImage::Format_ARGB32_Premultiplied) << side;
        const auto kept = drawnBy(tray, size, 1.0);
        // Image equality covers the size and the pixels but not the device pixel ratio, so the
        // ratio is compared on its own.
        if (kept == fromSvg && kept.devicePixelRatio() == fromSvg.devicePixelRatio()) continue;
        // The SVG changed: its new drawing is left in the build folder, to be copied over the resource.
        const auto folder = QStringLiteral(VELK_BINARY_DIR "/tray-icon");
        QDir().mkpath(folder);
        QFile fresh(folder + QStringLiteral("/velkStatusMenuIcon-%1.argb32p").arg(side));
        ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
        // Raw pixels with no header, which is why the format is asserted above. At four bytes a
        // pixel, a side of 22 would give 22 * 22 * 4 = 1936 bytes.
        fresh.write(reinterpret_cast<const char*>(fromSvg.constBits()), fromSvg.sizeInBytes());
        // This failure does not end the test, so one run can write the fresh drawing of several
        // sides.
        ADD_FAILURE() << "the kept " << side << " px pixmap is not the SVG's drawing; the fresh one is in "
                      << fresh.fileName().toStdString();
    }
}

TEST(TrayIconTests, everyOtherRequestIsAnsweredAsTheSvgAnswersIt) {
    const auto tray = TrayIcon::make();
    EXPECT_FALSE(tray.isNull());
    EXPECT_EQ(tray.name(), svgImage().name());
    for (const auto mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        for (const auto state : {QIcon::Off, QIcon::On}) {
            EXPECT_EQ(tray.availableSizes(mode, state), svgImage().availableSizes(mode, state));
            for (const int side : {16, 22, 24, 32, 48, 64, 128}) {
                const QSize size(side, side);
                EXPECT_EQ(tray.actualSize(size, mode, state), svgImage().actualSize(size, mode, state)) << side;
                for (const qreal scale : {1.0, 2.0}) {
                    const auto fromTray = drawnBy(tray, size, scale, mode, state);
                    const auto fromSvg = drawnBy(svgImage(), size, scale, mode, state);
                    EXPECT_EQ(fromTray, fromSvg) << side << " px at " << scale << ", mode " << mode << ", state "
                                                 << state;
                    EXPECT_EQ(fromTray.devicePixelRatio(), fromSvg.devicePixelRatio()) << side << " px at " << scale;
                }
            }
        }
    }
}

TEST(TrayIconTests, paintingDrawsTheSvg) {
    QImage blank(40, 30, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    // Each call paints on its own copy, so nothing drawn earlier shows through and blank stays
    // empty for the last check.
    const auto paintedBy = [&blank](const QIcon& icon, QRect rect) {
        auto canvas = blank.copy();
        QPainter painter(&canvas);
        icon.paint(&painter, rect);
        painter.end();
        return canvas;
    };
    // The second rectangle is off the origin and not square, so the position and the fitting of
    // the drawing are compared too.
    for (const auto& rect : {QRect(0, 0, 22, 22), QRect(3, 2, 30, 24)}) {
        const auto painted = paintedBy(TrayIcon::make(), rect);
        EXPECT_EQ(painted, paintedBy(svgImage(), rect));
        // Two icons that both drew nothing would pass the comparison above.
        EXPECT_NE(painted, blank) << "something is drawn";
    }
}

}  // namespace
}  // namespace quarnel
