#include "Authenticator/View/Kit/WindowHelper.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>


namespace quarnel {

void WindowHelper::show(QWidget* window, bool centered) {
    if (!window) return;
    // The window role of the palette is "BackgroundColor" (AppearanceManager installs it), so it follows the scheme.
    window->setBackgroundRole(QPalette::Window);
    window->setAutoFillBackground(true);
    if (centered) {
        auto* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            auto frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace quarnel
