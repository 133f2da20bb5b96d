#include "Authenticator/ViewController/MainWindowController.h"

#include <QMouseEvent>

#include "Authenticator/View/Kit/WindowHelper.h"

namespace quarnel {

MainWindowController::MainWindowController(QWidget* parent) : QMainWindow(parent) {}

void MainWindowController::connectOutlets(OutletBinder& /*outlets*/) {
    // Not a required outlet: without it the window's central widget stands in when it is a screen stack.
    contentView = findChild<WindowContentView*>(QStringLiteral("contentView"));
}

void MainWindowController::windowDidLoad() {
    WindowHelper::useTitleAndCloseButtonOnly(*this);
    // The window role of the palette is "BackgroundColor", so the background follows the scheme.
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
}

void MainWindowController::mousePressEvent(QMouseEvent* event) {
    if (!WindowHelper::dragByBackground(*this, *event)) QMainWindow::mousePressEvent(event);
}

}  // namespace quarnel
