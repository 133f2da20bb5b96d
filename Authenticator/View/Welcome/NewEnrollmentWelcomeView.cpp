#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void NewEnrollmentWelcomeView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(welcomeTitle, "welcomeTitle");
    outlets.bind(welcomeTextField, "welcomeTextField");
    outlets.bind(getStartedButton, "getStartedButton");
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
    if (returns_.isReturn(*this, *event) && viewModel_) (*viewModel_)->reappear();
    return handled;
}

}  // namespace quarnel
