#include "Authenticator/View/MainWindowScreenPresenter.h"

#include "Platform/Dispatch.h"

namespace quarnel {

MainWindowScreenPresenter::MainWindowScreenPresenter(std::shared_ptr<MainWindowProviderProtocol> mainWindow)
    : mainWindow_(std::move(mainWindow)) {}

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
    QWidget* shown = nullptr;
    platform::DispatchQueue::main()->sync([&] {
        auto view = load();
        auto* container = mainWindow_->windowContentView();
        if (!view || !container) return;
        shown = view.release();
        place(*container, shown);
    });
    return shown;
}

}  // namespace quarnel
