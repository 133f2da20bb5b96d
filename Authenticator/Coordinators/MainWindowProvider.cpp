/*
 * Keeps one lazily made window behind a small set of requests. showWindow and presentWindow go
 * through loadWindow and so can create it; the other calls use only a window that already exists
 * and otherwise return something empty or do nothing. Asking for a tag or a picture therefore
 * never brings a window into being.
 */
#include "Authenticator/Coordinators/MainWindowProvider.h"

#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Authenticator/View/Kit/WindowHelper.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Authenticator/ViewController/WindowController.h"

namespace quarnel {

MainWindowProvider::MainWindowProvider() : onMain_(platform::DispatchQueue::main()) {}

// Defined here because the header only declares MainWindowController, and unique_ptr needs the
// complete type to delete it.
MainWindowProvider::~MainWindowProvider() = default;

WindowContentView* MainWindowProvider::container() const {
    if (!windowController_) return nullptr;
    if (windowController_->contentView) return windowController_->contentView;
    return qobject_cast<WindowContentView*>(windowController_->centralWidget());
}

WindowContentViewProtocol* MainWindowProvider::windowContentView() {
    return container();
}

bool MainWindowProvider::loadWindow() {
    // A failed load leaves the pointer null, so the next call tries again.
    if (!windowController_) {
        windowController_ = loadWindowController<MainWindowController>();
    }
    return windowController_ != nullptr;
}

std::string MainWindowProvider::tagCurrentView() {
    onMain_.check();
    auto* view = container();
    if (!view) return {};
    auto tag = platform::Uuid().uuidString();
    view->recordTag(tag);
    return tag;
}

void MainWindowProvider::showWindow() {
    onMain_.check();
    if (!loadWindow()) return;
    auto& window = *windowController_;
    // A hidden window is mapped again on the desktop the user is on now.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    // Only the minimized flag was cleared above, so a maximized or full-screen window keeps that
    // state.
    window.show();
    window.raise();
    window.activateWindow();
}

void MainWindowProvider::sendWindowToBack() {
    onMain_.check();
    if (windowController_) windowController_->lower();
}

void MainWindowProvider::presentWindow(bool center) {
    onMain_.check();
    if (!loadWindow()) return;
    WindowHelper::show(windowController_.get(), center);
}

QImage MainWindowProvider::snapshot() {
    onMain_.check();
    auto* view = container();
    return view ? view->grab().toImage() : QImage();
}

// With no container the overlay is destroyed on return and the completion is not called.
void MainWindowProvider::showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion) {
    onMain_.check();
    if (auto* view = container()) view->showOverlay(std::move(overlay), std::move(completion));
}

}  // namespace quarnel
