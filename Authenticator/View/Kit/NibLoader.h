#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

// "quarnel::HoverButton" -> "HoverButton": the name of a class's interface file and of its screen.
QString unqualifiedClassName(const char* className);

namespace detail {

// Reads ":/ui/<fileName>.ui" and takes out the first of its top-level widgets (the form's root, then the root's
// direct children, in the file's order) that isTheClass accepts; the rest of the file is released. Then
// checks its outlets and runs the awake pass. Null when the file is missing or unreadable, holds no such
// widget, or lacks an outlet; the log then names the file and what it lacks.
std::unique_ptr<QWidget> loadInterfaceFile(const QString& fileName,
                                           const std::function<NibView*(QWidget*)>& asTheClass);

}  // namespace detail

// Loads a screen view from the interface file named after its class and binds the view model; null when it
// cannot be loaded (callers show nothing; the log at error level says why). Main queue only, like the widgets it
// makes: a worker hands the main queue its work with async instead of waiting for it there.
template <class View>
std::unique_ptr<View> loadFromNib(typename View::ViewModel viewModel) {
    static const platform::SequenceChecker onMain{platform::DispatchQueue::main()};
    onMain.check();
    auto widget = detail::loadInterfaceFile(
        unqualifiedClassName(View::staticMetaObject.className()),
        [](QWidget* candidate) -> NibView* { return qobject_cast<View*>(candidate); });
    if (!widget) return nullptr;
    std::unique_ptr<View> view(static_cast<View*>(widget.release()));
    view->bind(std::move(viewModel));
    return view;
}

}  // namespace quarnel
