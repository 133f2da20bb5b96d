#pragma once

namespace quarnel {

// The main window's content container: one presented screen over a history of earlier ones. Declared with what
// its callers use so far; the container itself comes with the main window. Main thread.
class WindowContentViewProtocol {
public:
    virtual ~WindowContentViewProtocol() = default;

    // Goes back one screen: the last screen of the history is presented again and the presented one leaves.
    virtual void pop(bool animated) = 0;
};

}  // namespace quarnel
