#pragma once

class QWidget;

namespace quarnel {

// Brings a satellite window (about, report an issue) to the front. Main thread.
class WindowHelper {
public:
    WindowHelper() = delete;

    // Shows the window, raises and activates it and paints its background in "BackgroundColor"; centred on its
    // screen when asked. Nothing happens without a window.
    static void show(QWidget* window, bool centered);
};

}  // namespace quarnel
