/*
 * Pads a push button's size hint and passes pointer entry and exit to onHover, with awakeFromNib()
 * sending the button an enter or leave event so that owners learn the starting state.
 */
#include "Authenticator/View/Kit/BaseButton.h"

#include <QEnterEvent>

#include "Authenticator/View/Kit/BaseView.h"

namespace quarnel {

BaseButton::BaseButton(QWidget* parent) : QPushButton(parent), textColor(palette().color(QPalette::ButtonText)) {
    setFocusPolicy(Qt::StrongFocus);
}

void BaseButton::setCursorShape(std::optional<Qt::CursorShape> shape) {
    cursor_ = shape;
    showPointerShape(*this, shape);
}

QSize BaseButton::sizeHint() const {
    const auto natural = naturalSize();
    // Margins are totals, not per side: with the defaults, a natural size of 50 by 16 becomes 80
    // by 36.
    return {qRound(natural.width() + horizontalMargin), qRound(natural.height() + verticalMargin)};
}

void BaseButton::awakeFromNib() {
    reportPointerPosition(*this);
}

void BaseButton::enterEvent(QEnterEvent* event) {
    if (onHover) onHover(true);
    QPushButton::enterEvent(event);
}

void BaseButton::leaveEvent(QEvent* event) {
    if (onHover) onHover(false);
    QPushButton::leaveEvent(event);
}

}  // namespace quarnel
