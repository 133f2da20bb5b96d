/*
 * Turns the Return, Enter and Escape presses that reach a screen into clicks on its buttons, and
 * places the focus when the screen is shown. install attaches one filter object as a child of the
 * screen, so the two live and die together. Roles sit on the buttons as a dynamic property and are
 * looked up at each key press or focus request, so a button may be marked, hidden or disabled at
 * any time, before or after install.
 */
#include "Authenticator/View/Kit/ScreenKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace quarnel {

namespace {

constexpr const char* kRoleProperty = "quarnelKeyRole";

bool isInside(const QWidget& screen, const QWidget* widget) {
    // isAncestorOf is false for the widget itself, so the screen is compared separately; no focus
    // widget at all counts as outside.
    return widget && (widget == &screen || screen.isAncestorOf(widget));
}

bool canTakeFocus(const QWidget& screen, const QWidget& widget) {
    // The bit test accepts StrongFocus and WheelFocus too, which contain TabFocus, but not
    // ClickFocus.
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled() && widget.isVisibleTo(&screen);
}

// The one shown, enabled button of the screen with the role; none when there is none or more than one.
QAbstractButton* buttonWithRole(const QWidget& screen, ScreenKeys::Role role) {
    QAbstractButton* found = nullptr;
    for (auto* button : screen.findChildren<QAbstractButton*>()) {
        if (ScreenKeys::role(*button) != role || !button->isEnabled() || !button->isVisibleTo(&screen)) continue;
        // A second match makes the role ambiguous, so no button is clicked rather than whichever
        // comes first.
        if (found) return nullptr;
        found = button;
    }
    return found;
}

}  // namespace

// Where typing starts: the button marked as the first focus, else the first text field, else the default button,
// else the first control in Tab order.
void ScreenKeys::focusFirstControl(QWidget& screen) {
    const auto* focused = QApplication::focusWidget();
    if (isInside(screen, focused) && focused->isVisible()) return;
    QWidget* first = nullptr;
    QWidget* field = nullptr;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // screen, and widgets outside the screen are skipped on the way.
    for (auto* current = screen.nextInFocusChain(); current && current != &screen; current = current->nextInFocusChain()) {
        if (!screen.isAncestorOf(current) || !canTakeFocus(screen, *current)) continue;
        if (!first) first = current;
        if (!field && qobject_cast<QLineEdit*>(current)) field = current;
    }
    QWidget* target = buttonWithRole(screen, ScreenKeys::Role::firstFocus);
    // With two shown default buttons and no text field this stays null, and the first control in
    // Tab order is used.
    if (!target) target = field ? field : buttonWithRole(screen, ScreenKeys::Role::defaultAction);
    if (!target) target = first;
    if (target) target->setFocus(Qt::TabFocusReason);
}

ScreenKeys::ScreenKeys(QWidget& screen) : QObject(&screen), screen_(screen) {
    setObjectName(QStringLiteral("ScreenKeys"));
    screen.installEventFilter(this);
}

void ScreenKeys::install(QWidget& screen) {
    // Only direct children are searched, so the filter of a screen nested inside this one is not
    // taken for its own.
    if (!screen.findChild<ScreenKeys*>(QString(), Qt::FindDirectChildrenOnly)) new ScreenKeys(screen);
}

void ScreenKeys::setRole(QAbstractButton& button, Role role) {
    // Setting an invalid QVariant removes a dynamic property, which role then reads as none.
    button.setProperty(kRoleProperty, role == Role::none ? QVariant() : QVariant(static_cast<int>(role)));
}

ScreenKeys::Role ScreenKeys::role(const QAbstractButton& button) {
    const auto value = button.property(kRoleProperty);
    return value.isValid() ? static_cast<Role>(value.toInt()) : Role::none;
}

bool ScreenKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &screen_) return false;
    if (event->type() == QEvent::Show) {
        focusFirstControl(screen_);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    // What reaches the screen is what the focused control left.
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // The keypad's Enter carries KeypadModifier, so that one is ignored; Shift+Return or
    // Ctrl+Escape passes through untouched.
    if ((key.modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier) return false;
    QAbstractButton* target = nullptr;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // The focused button needs no role to be clicked; when it is disabled, the default button
        // answers instead.
        target = focused && isInside(screen_, focused) && focused->isEnabled() ? focused
                                                                               : buttonWithRole(screen_, Role::defaultAction);
    } else if (key.key() == Qt::Key_Escape) {
        target = buttonWithRole(screen_, Role::cancel);
    }
    if (!target) return false;
    target->click();
    return true;
}

}  // namespace quarnel
