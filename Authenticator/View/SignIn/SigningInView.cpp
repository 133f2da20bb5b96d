#include "Authenticator/View/SignIn/SigningInView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void SigningInView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(signingInTextField, "signingInTextField");
}

void SigningInView::setupView() {
    setPlainText(*signingInTextField, localized("verifyingYourIdentity"));
}

}  // namespace quarnel
