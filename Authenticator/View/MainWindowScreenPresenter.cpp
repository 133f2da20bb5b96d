/*
 * Both entry points differ only in how the loaded view enters the window's container, so each
 * passes show a small function for that step. show does what they share: the thread check, the
 * loading and the null handling.
 */
#include "Authenticator/View/MainWindowScreenPresenter.h"

#include "Platform/Dispatch.h"

namespace quarnel {

MainWindowScreenPresenter::MainWindowScreenPresenter(std::shared_ptr<MainWindowProviderProtocol> mainWindow)
    : mainWindow_(std::move(mainWindow)), onMain_(platform::DispatchQueue::main()) {}

QWidget* MainWindowScreenPresenter::pushScreen(const std::string& /*viewClassName*/, std::any /*viewModel*/,
                                               const Loader& load) {
    return show(load, [](WindowContentViewProtocol& container, QWidget* view) { container.push(view, false); });
}

QWidget* MainWindowScreenPresenter::presentFirstScreen(const std::string& /*viewClassName*/, std::any /*viewModel*/,
                                                       const Loader& load) {
    return show(load, [](WindowContentViewProtocol& container, QWidget* view) { container.replaceRoot(view); });
}

QWidget* MainWindowScreenPresenter::show(const Loader& load,
                                         void (*place)(WindowContentViewProtocol& container, QWidget* view)) {
    onMain_.check();
    auto view = load();
    auto* container = mainWindow_->windowContentView();
    // The loader has already run when the container is tested, so a view without a container is
    // still held by the local pointer and goes away with it.
    if (!view || !container) return nullptr;
    auto* shown = view.release();
    place(*container, shown);
    return shown;
}

}  // namespace quarnel
