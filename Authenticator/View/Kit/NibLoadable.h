#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/View/Kit/CompiledInterfaceFile.h"
#include "Platform/Dispatch.h"

namespace quarnel {

// A control that finishes its own set-up once the interface file that made it has been read and its outlets
// connected.
class NibAwakable {
public:
    virtual ~NibAwakable() = default;
    virtual void awakeFromNib() = 0;
};

// Whether every one of a view's outlets is connected.
template <class... Outlets>
bool connected(const Outlets&... outlets) {
    return (... && !outlets.isNull());
}

// What the loader needs of every screen view, whatever its view model.
class NibView {
public:
    virtual ~NibView() = default;

    // Fills the view's controls from its bound view model; runs at binding and at every refresh.
    virtual void setupView() = 0;

    // Lays out the view's controls from its compiled interface file and connects the outlets that setupView uses.
    virtual void loadInterfaceFile() = 0;

protected:
    // A callback for the view model that runs setupView again while the view exists and does nothing once it
    // has gone; it holds the view weakly. Called off the main thread, it runs there.
    std::function<void()> refreshCallback();
};

// A screen view loaded from the interface file named after its class, bound to one view model: a shared
// pointer to the screen's view-model protocol, or a value. The view holds its view model; the view model
// never holds the view.
template <class ViewModelType>
class NibLoadable : public NibView {
public:
    using ViewModel = ViewModelType;

    const std::optional<ViewModel>& viewModel() const { return viewModel_; }

    // Binding: the loader stores the view model (releasing an earlier one), lets the view register its
    // refresh callback and runs setupView once.
    void bind(ViewModel viewModel) {
        viewModel_ = std::move(viewModel);
        didBind();
        setupView();
    }

protected:
    // Where a screen registers its refresh callback on the view model.
    virtual void didBind() {}

    std::optional<ViewModel> viewModel_;
};

inline std::function<void()> NibView::refreshCallback() {
    QPointer<QWidget> view(dynamic_cast<QWidget*>(this));
    return [view] {
        const auto refresh = [view] {
            if (auto* nibView = dynamic_cast<NibView*>(view.data())) nibView->setupView();
        };
        if (platform::MainQueue::isMainThread()) {
            refresh();
        } else {
            platform::DispatchQueue::main()->async(refresh);
        }
    };
}

}  // namespace quarnel
