/*
 * Fills the screen shown when no fingerprint reader was found and hands its button presses to the
 * view model. setupView relies on the pointers set by loadInterfaceFile and on a view model being
 * present. The slots check for the view model themselves, so an early press is ignored.
 */
#include "Authenticator/View/AddAccount/TouchIDNotDetectedView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_TouchIDNotDetectedView.h"

namespace quarnel {

void TouchIDNotDetectedView::loadInterfaceFile() {
    ui_.setUp(*this);
    touchIDTitle = ui_->touchIDTitle;
    touchIDMessage = ui_->touchIDMessage;
    checkAgainButton = ui_->checkAgainButton;
    cancelButton = ui_->cancelButton;
    backButton = ui_->backButton;
}

void TouchIDNotDetectedView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*touchIDTitle, model.title());
    setPlainText(*touchIDMessage, model.message());
    checkAgainButton->setText(model.checkAgainTitle());
    checkAgainButton->applyPrimaryStyle();
    // An absent title becomes an empty string, because value() on an empty optional would throw.
    cancelButton->setText(model.cancelButton().value_or(QString()));
    cancelButton->applyTertiaryStyle();
    // The presence of the title alone decides whether the button shows.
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
