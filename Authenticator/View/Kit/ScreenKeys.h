#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

namespace quarnel {

// A screen used from the keyboard. Return or Enter clicks the button that has the focus, or else the screen's
// default button; Escape clicks its back or cancel button. A control that takes the key itself (a field that
// answers Return) keeps it, and a mark on a hidden or disabled button, or on two shown at once, does nothing.
// When the screen is shown and the focus is not already inside it, its first text field takes the focus, else
// its default button, else its first control in Tab order, so keys reach it without a pointer. Main thread only.
class ScreenKeys final : public QObject {
    Q_OBJECT

public:
    enum class Role { none, defaultAction, cancel };

    // Once per screen; a second call does nothing.
    static void install(QWidget& screen);

    static void setRole(QAbstractButton& button, Role role);
    static Role role(const QAbstractButton& button);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScreenKeys(QWidget& screen);

    QWidget& screen_;
};

}  // namespace quarnel
