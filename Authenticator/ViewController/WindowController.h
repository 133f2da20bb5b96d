#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {

// A satellite window (about, report an issue) and its controller in one top-level widget, loaded from its
// interface file by loadWindowController. It has a title and a close button only, is titled with the
// application's name and can be dragged by its background. Main thread only.
class WindowController : public QWidget, public NibView {
    Q_OBJECT

public:
    explicit WindowController(QWidget* parent = nullptr);

    // Sets the window up once, after its interface file has been read and its outlets connected.
    virtual void windowDidLoad();

    // Shows the window and brings it to the front.
    void showWindow();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A window controller has no view model; windowDidLoad is its set-up.
    void setupView() final {}
};

// Loads the controller from its interface file, gives it its services through `prepare`, then runs windowDidLoad.
// Null when the file names an image the palette does not know.
template <class Controller>
std::unique_ptr<Controller> loadWindowController(const std::function<void(Controller&)>& prepare = {}) {
    auto controller = std::make_unique<Controller>();
    if (!detail::loadInterfaceFile(*controller, *controller)) return nullptr;
    if (prepare) prepare(*controller);
    controller->windowDidLoad();
    return controller;
}

}  // namespace quarnel
