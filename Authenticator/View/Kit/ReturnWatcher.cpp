#include "Authenticator/View/Kit/ReturnWatcher.h"

#include <QEvent>
#include <QWidget>

namespace quarnel {

bool ReturnWatcher::isReturn(const QWidget& screen, const QEvent& event) {
    if (event.type() != QEvent::ParentChange) return false;
    if (!screen.parentWidget()) {
        disappeared_ = true;  // never reset: each later return reports again
        return false;
    }
    return disappeared_;
}

}  // namespace quarnel
