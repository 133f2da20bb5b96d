#include "Authenticator/View/Welcome/FirstScreenView.h"

#include <QEvent>
#include <QPointer>
#include <utility>

#include "Platform/Dispatch.h"

namespace quarnel {

FirstScreenView::FirstScreenView(std::shared_ptr<FirstScreenViewModelProtocol> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    setObjectName(QStringLiteral("FirstScreenView"));
}

bool FirstScreenView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        // Never inside the move itself: the coordinator answers by pushing a screen over this one.
        platform::DispatchQueue::main()->async([view = QPointer<FirstScreenView>(this)] {
            if (view && view->parentWidget()) view->viewModel_->present();
        });
    }
    return handled;
}

}  // namespace quarnel
