#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ThreadChecks.h"
#include "Authenticator/View/ViewStack.h"
#include "Authenticator/View/WindowContentViewProtocol.h"

class QGridLayout;

namespace quarnel {

// The main window's content container. The stack's rules are ViewStack's; this widget puts the views it names
// into the view tree, fills the container with the presented one and runs the cross-fades (1.0 s). A covered view
// leaves the view tree (it has no parent) and comes back when it is shown again; a view that leaves the stack is
// deleted from the event loop once its fade is over. The container owns every view in its stack.
class WindowContentView : public QWidget, public WindowContentViewProtocol {
    Q_OBJECT

public:
    explicit WindowContentView(QWidget* parent = nullptr);
    ~WindowContentView() override;

    void add(QWidget* view, bool below) override;
    void remove(QWidget* view) override;
    void popToTag(const std::string& tag, bool animated) override;
    void push(QWidget* view, bool animated) override;
    void pop(bool animated) override;
    void popToRoot(bool animated) override;
    void replaceRoot(QWidget* view) override;
    void popToFirst(const std::string& viewClassName, bool animated) override;
    void recordTag(const std::string& tag) override;
    std::string presentedViewClassName() const override;

    // The stack as it stands. Main thread.
    QWidget* presented() const;
    std::vector<QWidget*> history() const;
    const std::map<std::string, std::size_t>& tagged() const;

    // Shows a transient view over the screens, horizontally centred with its top 50 pixels below the container's:
    // 1 s fading in, 3 s shown, 1 s fading out; then it is removed and the completion runs. Main thread, like
    // every change of the stack.
    void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    using Stack = ViewStack<QPointer<QWidget>>;

    // Does to the view tree what a stack change asks for; `fadeOutLeaving` fades with the kit's fadeOut.
    void apply(const Stack::Change& change, bool animated, bool fadeOutLeaving = false);
    // Puts the view into the container, filling it, above (or below) `relativeTo`; overlays stay on top.
    void place(QWidget* view, QWidget* relativeTo, bool below);
    // Takes the view out of the view tree; a view that is not in the stack any more is deleted.
    void takeOut(QWidget* view);
    void placeOverlays();

    Stack stack_;
    QGridLayout* layout_;
    std::vector<QPointer<QWidget>> overlays_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
