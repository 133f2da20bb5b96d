/*
 * Pads a push button from the inside: the size hint grows by twice the padding on each axis, and
 * painting draws the ordinary button shrunk back by the same padding.
 */
#include "Authenticator/View/Kit/NSButtonWithImageSpacing.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace quarnel {

QSize NSButtonWithImageSpacing::sizeHint() const {
    const auto size = QPushButton::sizeHint();
    return {qRound(size.width() + 2 * horizontalImagePadding), qRound(size.height() + 2 * verticalImagePadding)};
}

void NSButtonWithImageSpacing::paintEvent(QPaintEvent* event) {
    if (horizontalImagePadding == 0 && verticalImagePadding == 0) return QPushButton::paintEvent(event);
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const int horizontal = qRound(horizontalImagePadding);
    const int vertical = qRound(verticalImagePadding);
    // With a padding of 4, a natural width of 80 is asked for as 88 and the button is drawn 80
    // wide again.
    option.rect = rect().adjusted(horizontal, vertical, -horizontal, -vertical);
    painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace quarnel
