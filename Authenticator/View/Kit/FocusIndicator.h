#pragma once

#include <QtGlobal>

class QPainter;
class QRectF;
class QWidget;

namespace quarnel {

// How a control shows that it has the keyboard focus, the same on every control and in both schemes: a line in
// "FocusRingColor" along the control's edge, which stands out from the window's background, and inside it a line
// in "FocusRingInnerColor", which stands out from a filled control (a primary button's blue, a dark button). Drawn
// last, over the control's own painting, inside `frame`.
void drawFocusIndicator(QPainter& painter, const QRectF& frame, qreal cornerRadius, const QWidget& control);

// An image that only decorates (its meaning is in the text beside it) is left out by screen readers: its
// accessible interface reports it invisible, with no name and no role.
void markDecorative(QWidget& image);
bool isDecorative(const QWidget& widget);

}  // namespace quarnel
