#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

namespace quarnel {

// A screen used from the keyboard. Return or Enter clicks the button that has the focus, or else the screen's
// default button; Escape clicks its back or cancel button. A control that takes the key itself (a field that
// answers Return) keeps it, and a mark on a hidden or disabled button, or on two shown at once, does nothing.
// When the screen is shown and the focus is not already inside it, the button marked as the first focus takes it
// (the safe answer of a screen that may come forward while the user types elsewhere), else its first text field,
// else its default button, else its first control in Tab order, so keys reach it without a pointer. Main thread
// only.
class ScreenKeys final : public QObject {
    Q_OBJECT

public:
    enum class Role { none, defaultAction, cancel, firstFocus };

    // Once per screen; a second call does nothing.
    static void install(QWidget& screen);

    // Puts the focus where the screen's keys start, as its showing does, unless a shown control inside it has it
    // already: for a screen that replaces its controls while it is shown.
    static void focusFirstControl(QWidget& screen);

    static void setRole(QAbstractButton& button, Role role);
    static Role role(const QAbstractButton& button);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScreenKeys(QWidget& screen);

    QWidget& screen_;
};

}  // namespace quarnel
