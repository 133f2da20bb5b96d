#include "Authenticator/View/AddAccount/EnableTouchIDView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void EnableTouchIDView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(title, "title");
    outlets.bind(message, "message");
    outlets.bind(emailLabel, "emailLabel");
    outlets.bind(enableButton, "enableButton");
    outlets.bind(backButton, "backButton");
}

void EnableTouchIDView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*title, model.title());
    setPlainText(*message, model.message());
    setPlainText(*emailLabel, model.email());
    enableButton->setText(model.enableButton());
    enableButton->applyPrimaryStyle();
    backButton->setupBackButton();
}

void EnableTouchIDView::enablePressed() {
    if (viewModel_) (*viewModel_)->enable();
}

void EnableTouchIDView::backPressed() {
    if (viewModel_) (*viewModel_)->back();
}

}  // namespace quarnel
