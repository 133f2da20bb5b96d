#include "Authenticator/View/Kit/ApplicationProtocol.h"

#include <QApplication>
#include <QWidget>

#include "Authenticator/View/Kit/AppearanceManager.h"

namespace quarnel {

std::optional<ColorScheme> QtApplication::appearance() const {
    return AppearanceManager::shared().forcedScheme();
}

void QtApplication::setAppearance(std::optional<ColorScheme> appearance) {
    AppearanceManager::shared().setForcedScheme(appearance);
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
