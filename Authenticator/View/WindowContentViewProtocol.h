#pragma once

#include <string>

class QWidget;

namespace quarnel {

// The main window's content container: one presented screen over a history of earlier ones, and tags that
// remember a place in that history. The operations that change the stack may be called from any thread: off
// the main thread they run on the main queue and return when they are done. `add` is the container's own step
// and assumes the main thread.
class WindowContentViewProtocol {
public:
    virtual ~WindowContentViewProtocol() = default;

    // Makes the view the presented one, on top of (or under) the view presented before. The container owns it.
    virtual void add(QWidget* view, bool below) = 0;
    // Takes the view out of the container; when it was the presented one nothing is presented any more.
    virtual void remove(QWidget* view) = 0;
    // Goes back to the screen that was presented when the tag was taken; a tag is used once.
    virtual void popToTag(const std::string& tag, bool animated) = 0;
    // Shows a new screen on top; the presented one moves into the history. The container owns the view.
    virtual void push(QWidget* view, bool animated) = 0;
    // Goes back one screen: the last screen of the history is presented again and the presented one leaves.
    virtual void pop(bool animated) = 0;
    // Goes back to the first screen and empties the history; tags stay.
    virtual void popToRoot(bool animated) = 0;
    // Shows the view, without animation, as the first screen and the only one: every screen shown before leaves and
    // is let go. Tags stay. The container owns the view.
    virtual void replaceRoot(QWidget* view) = 0;
    // Goes back to the earliest screen of the history, counting from the root, whose view class has this name
    // (without its namespace); it becomes the presented screen. Nothing changes when the history holds none.
    virtual void popToFirst(const std::string& viewClassName, bool animated) = 0;

    // Remembers the current history depth under the tag (the main window's tagCurrentView). Main thread.
    virtual void recordTag(const std::string& tag) = 0;

    // The class name (without namespace) of the presented screen; empty when nothing is presented. Main thread.
    virtual std::string presentedViewClassName() const = 0;
};

}  // namespace quarnel
