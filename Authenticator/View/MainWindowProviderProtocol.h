#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>

#include "Authenticator/View/WindowContentViewProtocol.h"

class QWidget;

namespace quarnel {

// The owner of the one main window, through which flows reach it.
class MainWindowProviderProtocol {
public:
    virtual ~MainWindowProviderProtocol() = default;

    // The window's content container; none before the window exists or when it has no container. Reads only.
    virtual WindowContentViewProtocol* windowContentView() = 0;
    // Remembers the container's current history depth under a fresh tag and answers it; "" without a container.
    // Main thread.
    virtual std::string tagCurrentView() = 0;
    // Shows the window (made on first use) and brings it to the front. Main thread.
    virtual void showWindow() = 0;
    // Puts the window behind the others; nothing without a window. Main thread.
    virtual void sendWindowToBack() = 0;
    // Shows the window (made on first use) in front with its background, centred on its screen when asked.
    // Main thread.
    virtual void presentWindow(bool center) = 0;
    // The content container as it looks now; an empty image without one. Main thread.
    virtual QImage snapshot() = 0;
    // Shows a transient view over the screens for about five seconds (1 s in, 3 s held, 1 s out), then removes
    // it and calls the completion. Without a container the overlay is dropped and the completion never runs.
    // Main thread.
    virtual void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion) = 0;
};

}  // namespace quarnel
