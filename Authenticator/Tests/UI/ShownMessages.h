#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "UITestSupport.h"

namespace quarnel::uitest {

// The message the application shows when something the user asked for could not be done (the kit's tellUser);
// none when none shows.
inline QMessageBox* shownMessage() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == QStringLiteral("TellUserMessage") && box->isVisible()) return box;
    }
    return nullptr;
}

// Waits for a message to show; true when one does.
inline bool waitForMessage() {
    return runUntil([] { return shownMessage() != nullptr; });
}

// Closes the message that shows and answers its text; empty when none shows.
inline QString closedMessage() {
    auto* box = shownMessage();
    if (!box) return {};
    const auto text = box->text();
    box->close();
    runUntil([] { return shownMessage() == nullptr; });
    return text;
}

}  // namespace quarnel::uitest
