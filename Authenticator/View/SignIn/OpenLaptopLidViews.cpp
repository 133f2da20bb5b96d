/*
 * Fills the three lid prompts and forwards the presses of two of them. Those two connect their
 * outlets in loadInterfaceFile, write texts and styles in setupView, and call straight into the
 * model from their slots. The extension prompt has neither step: awakeFromNib sets localized texts
 * on whichever outlets are connected.
 */
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"

#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_OpenLaptopLidForAuthView.h"
#include "ui_OpenLaptopLidView.h"

namespace quarnel {

void OpenLaptopLidView::loadInterfaceFile() {
    ui_.setUp(*this);
    openLidTextField = ui_->openLidTextField;
    continueTextField = ui_->continueTextField;
    verifyButton = ui_->verifyButton;
}

void OpenLaptopLidView::setupView() {
    const auto& model = **viewModel_;
    // The texts come ready from the model here, while the sign-in prompt below looks up the same
    // keys itself, so changing a key for both means changing two places.
    setPlainText(*openLidTextField, model.openLidString());
    setPlainText(*continueTextField, model.continueString());
    verifyButton->setText(model.verifyButtonString());
    verifyButton->applySecondaryStyle();
}

void OpenLaptopLidView::verifyInBrowserPressed() {
    (*viewModel_)->verifyWithoutTouchID();
}

void OpenLaptopLidForAuthView::loadInterfaceFile() {
    ui_.setUp(*this);
    openLaptopTextField = ui_->openLaptopTextField;
    openLaptopTextMessage = ui_->openLaptopTextMessage;
    emailTextField = ui_->emailTextField;
    appNameTextField = ui_->appNameTextField;
    verifyButton = ui_->verifyButton;
    cancelButton = ui_->cancelButton;
    orgImage = ui_->orgImage;
    personIcon = ui_->personIcon;
    accountIcon = ui_->accountIcon;
}

void OpenLaptopLidForAuthView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*openLaptopTextField, localized("verifyWithTouchId"));
    setPlainText(*openLaptopTextMessage,
                 localized("openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected"));
    verifyButton->setText(localized("verifyInBrowserInstead"));
    verifyButton->applySecondaryStyle();
    cancelButton->setText(localized("cancel"));
    cancelButton->applySecondaryStyle();
    ScreenKeys::setRole(*cancelButton, ScreenKeys::Role::cancel);
    setPlainText(*emailTextField, QString::fromStdString(model.account().userEmail()));
    // A challenge that names no application gives an empty name; the label is then emptied, not
    // hidden.
    setPlainText(*appNameTextField, QString::fromStdString(model.appName()));
    showImage(*orgImage, model.account().orgLogo());
}

void OpenLaptopLidForAuthView::verifyPressed() {
    (*viewModel_)->verify();
}

void OpenLaptopLidForAuthView::cancelPressed() {
    (*viewModel_)->cancel();
}

void ExtensionOpenLaptopLidForAuthView::awakeFromNib() {
    // Each outlet is tested on its own, so a missing one is not dereferenced and does not keep the
    // others from being filled.
    if (openLaptopTextField) setPlainText(*openLaptopTextField, localized("openYourLaptopLidToUseTouchID"));
    if (verifyButton) {
        verifyButton->setText(localized("continueSigningInOnBrowser"));
        // Primary here, whereas the sign-in prompt above gives its verify button the secondary
        // style.
        verifyButton->applyPrimaryStyle();
    }
    if (cancelButton) {
        cancelButton->setText(localized("cancel"));
        cancelButton->applySecondaryStyle();
    }
}

}  // namespace quarnel
