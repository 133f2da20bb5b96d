#pragma once

#include <memory>

#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// Shows screens in the main window: loads the view and pushes it onto the window's content container without
// animation, or makes it the container's only screen. Nothing is shown when the view does not load or the window
// has no container. Lives on the main queue.
class MainWindowScreenPresenter final : public ScreenPresenter {
public:
    explicit MainWindowScreenPresenter(std::shared_ptr<MainWindowProviderProtocol> mainWindow);

    QWidget* pushScreen(const std::string& viewClassName, std::any viewModel, const Loader& load) override;
    QWidget* presentFirstScreen(const std::string& viewClassName, std::any viewModel, const Loader& load) override;

private:
    // Loads the view and hands it to the container with `place`; the view shown, or null.
    QWidget* show(const Loader& load, void (*place)(WindowContentViewProtocol& container, QWidget* view));

    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
