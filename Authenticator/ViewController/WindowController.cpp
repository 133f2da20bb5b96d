#include "Authenticator/ViewController/WindowController.h"

#include <QMouseEvent>
#include <QWindow>

#include "Platform/AppMetadata.h"
#include "Authenticator/ViewController/WindowClasses.h"

namespace quarnel {

WindowController::WindowController(QWidget* parent) : QWidget(parent) {}

void WindowController::windowDidLoad() {
    // No minimise or maximise button: a title and a close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromStdString(platform::AppMetadata::bundleName()));
}

void WindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

void WindowController::mousePressEvent(QMouseEvent* event) {
    // What no control takes reaches the window's background, which moves the window.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        if (windowHandle()->startSystemMove()) return event->accept();
    }
    QWidget::mousePressEvent(event);
}

namespace detail {

std::unique_ptr<QWidget> loadWindowInterfaceFile(const QString& fileName,
                                                 const std::function<NibView*(QWidget*)>& asTheClass) {
    registerWindowClasses();
    return loadInterfaceFile(fileName, asTheClass);
}

}  // namespace detail

}  // namespace quarnel
