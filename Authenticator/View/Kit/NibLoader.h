#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

// "quarnel::HoverButton" -> "HoverButton": the name of a class's interface file and of its screen.
QString unqualifiedClassName(const char* className);

namespace detail {

// Lays out a new view from its compiled interface file, then draws the images its labels name, runs the awake pass
// and gives it the screen's keys. False when a label names an image the palette does not know; the log then names
// the view's class and the image.
bool loadInterfaceFile(QWidget& view, NibView& nibView);

}  // namespace detail

// Loads a screen view from its interface file and binds the view model; null when it cannot be loaded (callers show
// nothing; the log at error level says why). Main queue only, like the widgets it makes: a worker hands the main
// queue its work with async instead of waiting for it there.
template <class View>
std::unique_ptr<View> loadFromNib(typename View::ViewModel viewModel) {
    static const platform::SequenceChecker onMain{platform::DispatchQueue::main()};
    onMain.check();
    auto view = std::make_unique<View>();
    if (!detail::loadInterfaceFile(*view, *view)) return nullptr;
    view->bind(std::move(viewModel));
    return view;
}

}  // namespace quarnel
