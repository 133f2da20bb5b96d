/*
 * Binds the welcome screen's widgets to its view model. loadInterfaceFile has to run before
 * setupView, which writes through the widget pointers and needs a view model, while the slot and
 * event() do without one.
 */
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_NewEnrollmentWelcomeView.h"

namespace quarnel {

void NewEnrollmentWelcomeView::loadInterfaceFile() {
    ui_.setUp(*this);
    welcomeTitle = ui_->welcomeTitle;
    welcomeTextField = ui_->welcomeTextField;
    getStartedButton = ui_->getStartedButton;
}

void NewEnrollmentWelcomeView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*welcomeTitle, model.title());
    setPlainText(*welcomeTextField, model.message());
    getStartedButton->setText(model.button());
    getStartedButton->applyPrimaryStyle();
}

void NewEnrollmentWelcomeView::getStartedPressed() {
    if (viewModel_) (*viewModel_)->getStarted();
}

bool NewEnrollmentWelcomeView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // isReturn comes first in the condition so that returns_ gets every event, even while no view
    // model is set.
    if (returns_.isReturn(*this, *event) && viewModel_) (*viewModel_)->reappear();
    return handled;
}

}  // namespace quarnel
