#include "Authenticator/ViewController/WindowController.h"

#include <QMouseEvent>

#include "Authenticator/View/Kit/WindowHelper.h"

namespace quarnel {

WindowController::WindowController(QWidget* parent) : QWidget(parent) {}

void WindowController::windowDidLoad() {
    WindowHelper::useTitleAndCloseButtonOnly(*this);
}

void WindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

void WindowController::mousePressEvent(QMouseEvent* event) {
    // What no control takes reaches the window's background, which moves the window.
    if (!WindowHelper::dragByBackground(*this, *event)) QWidget::mousePressEvent(event);
}

}  // namespace quarnel
