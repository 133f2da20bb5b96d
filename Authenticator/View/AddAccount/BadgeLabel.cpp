/*
 * Paints the layer's background first, then lets QLabel draw its content on top.
 */
#include "Authenticator/View/AddAccount/BadgeLabel.h"

#include <QPainter>

namespace quarnel {

void BadgeLabel::paintEvent(QPaintEvent* event) {
    {
        // Scoped so that this painter ends before QLabel opens its own on the same widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        layer.paintBackground(painter, rect(), *this);
    }
    QLabel::paintEvent(event);
}

}  // namespace quarnel
