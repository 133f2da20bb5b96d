#include "Authenticator/View/Kit/ApplicationProtocol.h"

#include <QApplication>
#include <QWidget>

#include "Authenticator/View/Kit/Appearance.h"

namespace quarnel {

std::optional<ColorScheme> QtApplication::appearance() const {
    return Appearance::shared().forcedScheme();
}

void QtApplication::setAppearance(std::optional<ColorScheme> appearance) {
    Appearance::shared().setForcedScheme(appearance);
}

void QtApplication::activate(bool /*ignoringOtherApps*/) {
    // A desktop decides itself whether a window may take the focus; raising and asking is all there is.
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        window->raise();
        window->activateWindow();
    }
}

void QtApplication::terminate(const void* /*sender*/) {
    QCoreApplication::quit();
}

}  // namespace quarnel
