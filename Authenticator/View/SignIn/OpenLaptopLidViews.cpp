#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"

#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void OpenLaptopLidView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(openLidTextField, "openLidTextField");
    outlets.bind(continueTextField, "continueTextField");
    outlets.bind(verifyButton, "verifyButton");
}

void OpenLaptopLidView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*openLidTextField, model.openLidString());
    setPlainText(*continueTextField, model.continueString());
    verifyButton->setText(model.verifyButtonString());
    verifyButton->applySecondaryStyle();
}

void OpenLaptopLidView::verifyInBrowserPressed() {
    (*viewModel_)->verifyWithoutTouchID();
}

void OpenLaptopLidForAuthView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(openLaptopTextField, "openLaptopTextField");
    outlets.bind(openLaptopTextMessage, "openLaptopTextMessage");
    outlets.bind(emailTextField, "emailTextField");
    outlets.bind(appNameTextField, "appNameTextField");
    outlets.bind(verifyButton, "verifyButton");
    outlets.bind(cancelButton, "cancelButton");
    outlets.bind(orgImage, "orgImage");
    outlets.bind(personIcon, "personIcon");
    outlets.bind(accountIcon, "accountIcon");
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
    OutletBinder outlets(*this);
    outlets.bind(verifyButton, "verifyButton");
    outlets.bind(cancelButton, "cancelButton");
    outlets.bind(openLaptopTextField, "openLaptopTextField");
    outlets.bind(emailTextField, "emailTextField");
    outlets.bind(appNameTextField, "appNameTextField");
    outlets.bind(orgImage, "orgImage");
    if (openLaptopTextField) setPlainText(*openLaptopTextField, localized("openYourLaptopLidToUseTouchID"));
    if (verifyButton) {
        verifyButton->setText(localized("continueSigningInOnBrowser"));
        verifyButton->applyPrimaryStyle();
    }
    if (cancelButton) {
        cancelButton->setText(localized("cancel"));
        cancelButton->applySecondaryStyle();
    }
}

}  // namespace quarnel
