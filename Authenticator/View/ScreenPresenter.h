#pragma once

#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {

// Where coordinators show their screens: on top of the main window's stack, without animation. A screen comes
// as its view class's name, its view model and a loader that makes the bound view; the main window's presenter
// loads and pushes it, a test's presenter records name and model instead.
class ScreenPresenter {
public:
    using Loader = std::function<std::unique_ptr<QWidget>()>;

    virtual ~ScreenPresenter() = default;

    // The view now shown, or null when nothing was shown (the view did not load, or there is no window to
    // show it in; nothing is reported). Main thread.
    virtual QWidget* pushScreen(const std::string& viewClassName, std::any viewModel, const Loader& load) = 0;
    // The same for the window's first screen, which takes the place of every screen shown before.
    virtual QWidget* presentFirstScreen(const std::string& viewClassName, std::any viewModel, const Loader& load) = 0;
};

// Shows the screen View, loaded from its interface file and bound to the view model; the view shown, or null.
template <class View>
View* pushViewFromNib(ScreenPresenter& presenter, typename View::ViewModel viewModel) {
    const auto name = unqualifiedClassName(View::staticMetaObject.className()).toStdString();
    std::any model = viewModel;
    auto* shown = presenter.pushScreen(name, std::move(model), [viewModel = std::move(viewModel)]() -> std::unique_ptr<QWidget> {
        return loadFromNib<View>(viewModel);
    });
    return qobject_cast<View*>(shown);
}

}  // namespace quarnel
