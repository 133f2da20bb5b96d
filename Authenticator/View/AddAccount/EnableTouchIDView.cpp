/*
 * Fills the fingerprint confirmation screen from its view model and forwards both button presses
 * to it, without closing itself. loadInterfaceFile comes first, since setupView dereferences the
 * pointers it stores.
 */
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_EnableTouchIDView.h"

namespace quarnel {

void EnableTouchIDView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    message = ui_->message;
    emailLabel = ui_->emailLabel;
    enableButton = ui_->enableButton;
    backButton = ui_->backButton;
}

// Expects a view model to be set already; the press slots do nothing without one.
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
