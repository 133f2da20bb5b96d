#pragma once

#include <memory>

#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// Shows screens in the main window: loads the view and pushes it onto the window's content container without
// animation. Nothing is shown when the view does not load or the window has no container.
class MainWindowScreenPresenter final : public ScreenPresenter {
public:
    explicit MainWindowScreenPresenter(std::shared_ptr<MainWindowProviderProtocol> mainWindow);

    QWidget* pushScreen(const std::string& viewClassName, std::any viewModel, const Loader& load) override;

private:
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
};

}  // namespace quarnel
