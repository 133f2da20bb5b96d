#include "Authenticator/View/AddAccount/SetupTouchIDView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void SetupTouchIDView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(title, "title");
    outlets.bind(firstParagraph, "firstParagraph");
    outlets.bind(secondParagraph, "secondParagraph");
    outlets.bind(emailLabel, "emailLabel");
    outlets.bind(addFingerprintButton, "addFingerprintButton");
    outlets.bind(checkForFingerprintButton, "checkForFingerprintButton");
    outlets.bind(backButton, "backButton");
}

void SetupTouchIDView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*title, model.title());
    setPlainText(*firstParagraph, model.firstParagraph());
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
    if (viewModel_) (*viewModel_)->addFingerprintPressed();
}

void SetupTouchIDView::checkFingerprintPressed() {
    if (viewModel_) (*viewModel_)->checkFingerprintPressed();
}

void SetupTouchIDView::backPressed() {
    if (viewModel_) (*viewModel_)->back();
}

}  // namespace quarnel
