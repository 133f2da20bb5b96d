/*
 * Runs onEnter for the main and keypad Enter keys when it is set, and leaves other keys to the
 * line edit.
 */
#include "Authenticator/View/Kit/EnterHandlingTextField.h"

#include <QKeyEvent>

namespace quarnel {

void EnterHandlingTextField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && onEnter) {
        event->accept();
        onEnter();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace quarnel
