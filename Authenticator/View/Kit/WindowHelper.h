#pragma once

class QMouseEvent;
class QWidget;

namespace quarnel {

// Brings a satellite window (about, report an issue) to the front. Main thread.
class WindowHelper {
public:
    WindowHelper() = delete;

    // Shows the window, raises and activates it and paints its background in "BackgroundColor"; centred on its
    // screen when asked. Nothing happens without a window.
    static void show(QWidget* window, bool centered);

    // Gives the window a title bar with the application's name and a close button, without minimise or maximise.
    static void useTitleAndCloseButtonOnly(QWidget& window);

    // A press that no control took reached the window's background: the window system moves the window with the
    // pointer. True when it does (the event is accepted).
    static bool dragByBackground(QWidget& window, QMouseEvent& event);
};

}  // namespace quarnel
