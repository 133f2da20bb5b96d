#include "Authenticator/View/MainWindowScreenPresenter.h"

#include "Platform/Dispatch.h"

namespace quarnel {

MainWindowScreenPresenter::MainWindowScreenPresenter(std::shared_ptr<MainWindowProviderProtocol> mainWindow)
    : mainWindow_(std::move(mainWindow)) {}

QWidget* MainWindowScreenPresenter::pushScreen(const std::string& /*viewClassName*/, std::any /*viewModel*/,
                                               const Loader& load) {
    QWidget* shown = nullptr;
    platform::DispatchQueue::main()->sync([&] {
        auto view = load();
        auto* container = mainWindow_->windowContentView();
        if (!view || !container) return;
        shown = view.release();
        container->push(shown, false);
    });
    return shown;
}

}  // namespace quarnel
