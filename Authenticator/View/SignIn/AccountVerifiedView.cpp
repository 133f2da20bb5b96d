#include "Authenticator/View/SignIn/AccountVerifiedView.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void AccountVerifiedView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(identityVerifiedTextField, "identityVerifiedTextField");
    outlets.bind(returnToAppTextField, "returnToAppTextField");
    outlets.bind(emailAddress, "emailAddress");
    outlets.bind(personIcon, "personIcon");
    outlets.bind(accountVerifiedButton, "accountVerifiedButton");
}

void AccountVerifiedView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*identityVerifiedTextField, localized("yourIdentityHasBeenVerified"));
    setPlainText(*returnToAppTextField, model.returnToAppText());
    setPlainText(*emailAddress, QString::fromStdString(model.currentEmail()));
    accountVerifiedButton->applySecondaryStyle();
    accountVerifiedButton->setText(localized("done"));
}

void AccountVerifiedView::donePressed() {
    (*viewModel_)->done();
}

}  // namespace quarnel
