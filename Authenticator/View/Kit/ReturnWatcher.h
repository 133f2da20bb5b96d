#pragma once

class QEvent;
class QWidget;

namespace quarnel {

// Tells a screen that it has come back into the window after another screen covered it. The window's content view
// takes a covered screen out of the view tree (it loses its parent) and puts it back when it is shown again;
// hiding or closing the window moves no view, so it is no departure. Once the screen has left, every later return
// counts. Main thread.
class ReturnWatcher {
public:
    // Feed it the screen's events; true when this one brings the screen back under a parent after it had left.
    bool isReturn(const QWidget& screen, const QEvent& event);
    bool disappeared() const { return disappeared_; }

private:
    bool disappeared_ = false;
};

}  // namespace quarnel
