/*
 * Fills the screen that introduces fingerprint verification and passes its two button presses to
 * the view model. loadInterfaceFile has to come before setupView, which uses the widget pointers
 * unchecked.
 */
#include "Authenticator/View/AddAccount/UVPrimingView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_UVPrimingView.h"

namespace quarnel {

void UVPrimingView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    initialMessage = ui_->initialMessage;
    requiredMessage = ui_->requiredMessage;
    emailLabel = ui_->emailLabel;
    nextButton = ui_->nextButton;
    skipButton = ui_->skipButton;
}

void UVPrimingView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*title, model.title());
    setPlainText(*emailLabel, model.email());
    setPlainText(*initialMessage, model.message());
    // The text is set even when absent, so a repeated set-up leaves no old message in the label.
    setPlainText(*requiredMessage, model.required().value_or(QString()));
    requiredMessage->setHidden(!model.required());
    nextButton->setText(model.nextTitle());
    nextButton->applyPrimaryStyle();
    skipButton->setText(model.skipTitle().value_or(QString()));
    // With the standard view model, this button and requiredMessage are never both visible.
    skipButton->setHidden(!model.skipTitle());
    skipButton->applySecondaryStyle();
}

void UVPrimingView::skipPressed() {
    if (viewModel_) (*viewModel_)->skip();
}

void UVPrimingView::nextPressed() {
    if (viewModel_) (*viewModel_)->next();
}

}  // namespace quarnel
