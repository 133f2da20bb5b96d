#include "Authenticator/ViewController/MainWindowController.h"

#include <QMouseEvent>

#include "Authenticator/View/Kit/WindowHelper.h"
#include "ui_MainWindowController.h"

namespace quarnel {

MainWindowController::MainWindowController(QWidget* parent) : QMainWindow(parent) {}

void MainWindowController::loadInterfaceFile() {
    ui_.setUp(*this);
    contentView = ui_->contentView;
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
