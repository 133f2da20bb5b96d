/*
 * Connects the widgets of the fingerprint set-up screen to its view model. loadInterfaceFile must
 * run first, because setupView dereferences the widget pointers it fills. After that, each button
 * slot goes straight to the view model, which turns the press into a result.
 */
#include "Authenticator/View/AddAccount/SetupTouchIDView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_SetupTouchIDView.h"

namespace quarnel {

void SetupTouchIDView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    firstParagraph = ui_->firstParagraph;
    secondParagraph = ui_->secondParagraph;
    emailLabel = ui_->emailLabel;
    addFingerprintButton = ui_->addFingerprintButton;
    checkForFingerprintButton = ui_->checkForFingerprintButton;
    backButton = ui_->backButton;
}

void SetupTouchIDView::setupView() {
    // The first star opens the holder and the second the shared pointer; neither is checked, so a
    // view model must be set by now.
    const auto& model = **viewModel_;
    setPlainText(*title, model.title());
    setPlainText(*firstParagraph, model.firstParagraph());
    // This text has bold parts, so it applies itself to the label instead of going through
    // setPlainText.
    model.secondParagraph().applyTo(*secondParagraph);
    secondParagraph->setAlignment(Qt::AlignCenter);  // the instructions are centred
    setPlainText(*emailLabel, model.email());
    addFingerprintButton->setText(model.addFingerprint());
    addFingerprintButton->applyPrimaryStyle();
    checkForFingerprintButton->setText(model.checkFingerprint());
    checkForFingerprintButton->applySecondaryStyle();
    backButton->setupBackButton();
}

void SetupTouchIDView::addFingerprintPressed() {
    // Without a view model a press does nothing.
    if (viewModel_) (*viewModel_)->addFingerprintPressed();
}

void SetupTouchIDView::checkFingerprintPressed() {
    if (viewModel_) (*viewModel_)->checkFingerprintPressed();
}

void SetupTouchIDView::backPressed() {
    if (viewModel_) (*viewModel_)->back();
}

}  // namespace quarnel
