#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;
class QWidget;

namespace quarnel {

class NamedColor;

// What a control draws behind and around its own content: a rounded background, a border over it and a shadow
// outside it. A control that has no layer (one made in code that was never set up) skips every layer operation.
// Colours are palette entries, resolved when the control paints.
struct Layer {
    const NamedColor* backgroundColor = nullptr;  // none: nothing is filled
    const NamedColor* borderColor = nullptr;
    qreal borderWidth = 0;
    qreal cornerRadius = 0;
    // Clips to the bounds: a shadow does not show.
    bool masksToBounds = false;
    const NamedColor* shadowColor = nullptr;
    qreal shadowRadius = 0;
    qreal shadowOpacity = 0;
    QPointF shadowOffset;

    // A shadow that is set and not clipped away.
    bool showsShadow() const { return shadowColor && shadowOpacity > 0 && !masksToBounds; }

    void paintBackground(QPainter& painter, const QRectF& bounds, const QWidget& widget) const;
    // The border lies inside the bounds, as wide as borderWidth.
    void paintBorder(QPainter& painter, const QRectF& bounds, const QWidget& widget) const;
};

// A rounded rectangle of both radii.
QPainterPath roundedRectPath(const QRectF& rect, qreal radius);

// The focus ring of the text fields and the description's scroll view around a rectangle: a rounded rectangle
// 0.5 inside it and another 1 further in, both of radius 4, filled even-odd, so a ring one point wide remains.
QPainterPath focusRingPath(const QRectF& rect);

// The framed bezel of the account cells and the dynamic button: a rounded rectangle 1.5 inside the frame,
// radius 4, line width 1 with mitred joins, filled and then stroked.
void drawFramedBezel(QPainter& painter, const QRectF& frame, const QColor& fill, const QColor& stroke);

// The system's light grey (two thirds white), the same in both schemes.
const NamedColor& systemLightGrayColor();

}  // namespace quarnel
