/*
 * Binds the signing-in screen to its interface file; loadInterfaceFile must run before setupView,
 * which writes through the label pointer set there.
 */
#include "Authenticator/View/SignIn/SigningInView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_SigningInView.h"

namespace quarnel {

void SigningInView::loadInterfaceFile() {
    ui_.setUp(*this);
    signingInTextField = ui_->signingInTextField;
}

void SigningInView::setupView() {
    setPlainText(*signingInTextField, localized("verifyingYourIdentity"));
}

}  // namespace quarnel
