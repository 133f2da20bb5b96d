/*
 * Builds the rounded shapes shared by the controls and paints a layer's background and border.
 * Paths are inset so that strokes, which are centred on their path, stay inside the given
 * rectangle. The paint methods save and restore the painter, so callers keep their own settings.
 */
#include "Authenticator/View/Controls/Layer.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

QPainterPath roundedRectPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// For a rectangle 100 wide, the outer outline runs from 0.5 to 99.5 and the inner one from 1.5 to
// 98.5.
QPainterPath focusRingPath(const QRectF& rect) {
    const auto outer = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    auto path = roundedRectPath(outer, 4);
    path.addPath(roundedRectPath(outer.adjusted(1, 1, -1, -1), 4));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void drawFramedBezel(QPainter& painter, const QRectF& frame, const QColor& fill, const QColor& stroke) {
    // The line of width 1 is centred 1.5 inside the frame, so it covers the strip from 1 to 2.
    const auto path = roundedRectPath(frame.adjusted(1.5, 1.5, -1.5, -1.5), 4);
    painter.save();
    painter.fillPath(path, fill);
    QPen pen(stroke, 1);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(path, pen);
    painter.restore();
}

void Layer::paintBackground(QPainter& painter, const QRectF& bounds, const QWidget& widget) const {
    if (!backgroundColor) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRectPath(bounds, cornerRadius), backgroundColor->resolvedFor(&widget));
    painter.restore();
}

void Layer::paintBorder(QPainter& painter, const QRectF& bounds, const QWidget& widget) const {
    if (!borderColor || borderWidth <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A border of 3 with corner radius 4 gives a path 1.5 inside with radius 2.5; its stroke
    // covers 0 to 3 and its outer edge has radius 4 again. The lower limit of 0 serves borders
    // wider than twice the radius.
    const qreal half = borderWidth / 2;
    const auto path = roundedRectPath(bounds.adjusted(half, half, -half, -half), std::max<qreal>(0, cornerRadius - half));
    painter.strokePath(path, QPen(borderColor->resolvedFor(&widget), borderWidth));
    painter.restore();
}

const NamedColor& systemLightGrayColor() {
    // A single static entry, so layers can keep its address for as long as the program runs.
    static const NamedColor entry(QStringLiteral("lightGray"), QColor(170, 170, 170), QColor(170, 170, 170));
    return entry;
}

}  // namespace quarnel
