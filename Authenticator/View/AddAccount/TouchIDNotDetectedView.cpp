#include "Authenticator/View/AddAccount/TouchIDNotDetectedView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void TouchIDNotDetectedView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(touchIDTitle, "touchIDTitle");
    outlets.bind(touchIDMessage, "touchIDMessage");
    outlets.bind(checkAgainButton, "checkAgainButton");
    outlets.bind(cancelButton, "cancelButton");
    outlets.bind(backButton, "backButton");
}

void TouchIDNotDetectedView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*touchIDTitle, model.title());
    setPlainText(*touchIDMessage, model.message());
    checkAgainButton->setText(model.checkAgainTitle());
    checkAgainButton->applyPrimaryStyle();
    cancelButton->setText(model.cancelButton().value_or(QString()));
    cancelButton->applyTertiaryStyle();
    cancelButton->setHidden(!model.cancelButton());
    backButton->setupBackButton();
}

void TouchIDNotDetectedView::checkAgainPressed() {
    if (viewModel_) (*viewModel_)->recheck();
}

void TouchIDNotDetectedView::cancelPressed() {
    if (viewModel_) (*viewModel_)->cancel();
}

void TouchIDNotDetectedView::backPressed() {
    if (viewModel_) (*viewModel_)->back();
}

}  // namespace quarnel
