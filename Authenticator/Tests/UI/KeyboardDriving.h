#pragma once

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "ScreenHarness.h"

namespace quarnel::uitest {

// A screen driven with the keyboard alone, in a window that has the focus as the user's would.

// The main window's stand-in, active: one screen at a time, as the content view shows them.
class OneScreenWindow {
public:
    OneScreenWindow() {
        window_.resize(ScreenHarness::kMainWindowSize);
        new QVBoxLayout(&window_);
        window_.layout()->setContentsMargins(0, 0, 0, 0);
        window_.show();
        QApplication::setActiveWindow(&window_);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    // The screens belong to the test; one still shown leaves with the window's end rather than with it.
    ~OneScreenWindow() {
        if (shown_) shown_->setParent(nullptr);
    }

    OneScreenWindow(const OneScreenWindow&) = delete;
    OneScreenWindow& operator=(const OneScreenWindow&) = delete;

    // Shows the screen in place of the last one; the screen stays the caller's.
    void show(QWidget& screen) {
        if (shown_) {
            window_.layout()->removeWidget(shown_);
            shown_->hide();
            shown_->setParent(nullptr);
        }
        shown_ = &screen;
        window_.layout()->addWidget(&screen);
        screen.show();
        QCoreApplication::processEvents();
    }

private:
    QWidget window_;
    QPointer<QWidget> shown_;
};

// Makes the screen's window the active one, where the window system delivers keys.
inline void activateWindowOf(QWidget& screen) {
    QApplication::setActiveWindow(screen.window());
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.window()));
}

// A key as the window system delivers it: to the focused widget, or to the active window when none has the focus.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    auto* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr) << "no window takes keys";
    QTest::keyClick(target, key, modifiers);
}

inline QString focusedName() {
    auto* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

// Tabs until the named control has the focus; fails, naming the controls it went through, when a whole round does
// not reach it.
inline ::testing::AssertionResult tabTo(const QString& name) {
    QStringList visited;
    for (int step = 0; step < 30; ++step) {
        if (focusedName() == name) return ::testing::AssertionSuccess();
        visited.append(focusedName());
        pressKey(Qt::Key_Tab);
    }
    return ::testing::AssertionFailure() << "Tab does not reach " << name.toStdString() << ", only "
                                         << visited.join(QStringLiteral(", ")).toStdString();
}

// Saves the screen as it shows its focused control, in both schemes, as focus-<screen>-<control>-light.png and
// -dark.png (and at scale 2) among the harness's screenshots, where a reader looks at the focus indicator; a
// screen without a focused control is saved as focus-<screen>-nothing.
inline void saveFocusedScreenshots(QWidget& screen, const QString& screenName) {
    auto* focused = QApplication::focusWidget();
    const auto control = focused && screen.isAncestorOf(focused) ? focused->objectName() : QStringLiteral("nothing");
    ScreenHarness::saveScreenshots(screen, QStringLiteral("focus-%1-%2").arg(screenName, control));
}

// The focus is on a control of the screen that the user sees, and a screen reader is told so.
inline void expectShownFocus(QWidget& screen) {
    auto* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(screen.isAncestorOf(focused)) << focused->objectName().toStdString();
    EXPECT_TRUE(focused->isVisible()) << focused->objectName().toStdString();
    auto* accessible = QAccessible::queryAccessibleInterface(focused);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().focused) << focused->objectName().toStdString();
}

}  // namespace quarnel::uitest
