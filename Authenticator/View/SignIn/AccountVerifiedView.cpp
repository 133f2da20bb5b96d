/*
 * Fills the account-verified screen from its view model and passes the done press back to it.
 * loadInterfaceFile has to run before setupView, which dereferences the connected outlets without
 * checking them.
 */
#include "Authenticator/View/SignIn/AccountVerifiedView.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountVerifiedView.h"

namespace quarnel {

void AccountVerifiedView::loadInterfaceFile() {
    ui_.setUp(*this);
    identityVerifiedTextField = ui_->identityVerifiedTextField;
    returnToAppTextField = ui_->returnToAppTextField;
    emailAddress = ui_->emailAddress;
    personIcon = ui_->personIcon;
    accountVerifiedButton = ui_->accountVerifiedButton;
}

void AccountVerifiedView::setupView() {
    // The first star yields the shared pointer and the second the model, so a model must be set
    // before this runs.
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
