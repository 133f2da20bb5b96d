/*
 * Prepares top-level windows and brings them forward, leaving drags to the window system. Call
 * useTitleAndCloseButtonOnly before show, because changing the flags of a visible window hides it.
 */
#include "Authenticator/View/Kit/WindowHelper.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "Platform/AppMetadata.h"

namespace quarnel {

void WindowHelper::show(QWidget* window, bool centered) {
    if (!window) return;
    // The window role of the palette is "BackgroundColor" (AppearanceManager installs it), so it follows the scheme.
    window->setBackgroundRole(QPalette::Window);
    window->setAutoFillBackground(true);
    if (centered) {
        auto* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // The frame includes the title bar, and move places the frame too: 400 by 300 on a
            // free area of 1920 by 1040 lands at 760, 370.
            auto frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowHelper::useTitleAndCloseButtonOnly(QWidget& window) {
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QString::fromStdString(platform::AppMetadata::bundleName()));
}

bool WindowHelper::dragByBackground(QWidget& window, QMouseEvent& event) {
    // windowHandle is null until the native window exists; on either refusal the event is not
    // accepted here.
    if (event.button() != Qt::LeftButton || !window.windowHandle()) return false;
    if (!window.windowHandle()->startSystemMove()) return false;
    event.accept();
    return true;
}

}  // namespace quarnel
