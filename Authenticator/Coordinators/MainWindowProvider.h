#pragma once

#include <memory>

#include "Platform/ThreadChecks.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"

namespace quarnel {

class MainWindowController;
class WindowContentView;

// The owner of the one main window. The window is made from its interface file on the first showWindow or
// presentWindow and kept for the life of the process; closing it only hides it.
class MainWindowProvider final : public MainWindowProviderProtocol {
public:
    MainWindowProvider();
    ~MainWindowProvider() override;

    WindowContentViewProtocol* windowContentView() override;
    std::string tagCurrentView() override;
    void showWindow() override;
    void sendWindowToBack() override;
    void presentWindow(bool center) override;
    QImage snapshot() override;
    void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion) override;

    // The window, once made. Main thread.
    MainWindowController* windowController() const { return windowController_.get(); }

private:
    // The window's screen stack: the controller's outlet, else its central widget when that is one.
    WindowContentView* container() const;
    // Makes the window on first use; false when its interface file cannot be loaded.
    bool loadWindow();

    std::unique_ptr<MainWindowController> windowController_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
