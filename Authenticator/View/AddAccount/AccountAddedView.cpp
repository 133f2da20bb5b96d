/*
 * Settles what the account-added screen says, then copies it into labels. The model's constructor
 * resolves the fallback texts and the two badges up front, so setupView makes no choices beyond
 * hiding a badge box whose text is absent. The widget pointers are filled by loadInterfaceFile,
 * which has to run before setupView dereferences them.
 */
#include "Authenticator/View/AddAccount/AccountAddedView.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountAddedView.h"

namespace quarnel {

// Only the presence of a given title or message counts: an empty string that was passed in is kept
// and does not bring the default back.
AccountAddedViewModel::AccountAddedViewModel(QString emailAddress, std::optional<QString> givenTitle,
                                             std::optional<QString> givenMessage, bool isTouchIDEnabled, bool isDefault)
    : title(givenTitle ? std::move(*givenTitle) : localized("accountAdded")),
      message(givenMessage ? std::move(*givenMessage)
                           : localized("importantKeepQuarnelInstalledOnThisDeviceYoullNeedItToVerifyYourIdentityToAcces"
                                       "sYourOrganizationsApps")),
      email(std::move(emailAddress)) {
    if (isTouchIDEnabled) touchIDEnabled = localized("touchIDEnabled");
    if (isDefault) isDefaultAccount = localized("defaultForVelkTidelock");
}

void AccountAddedView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    message = ui_->message;
    emailAddress = ui_->emailAddress;
    touchIDEnabledBox = ui_->touchIDEnabledBox;
    touchIDEnabledLabel = ui_->touchIDEnabledLabel;
    defaultAccountBox = ui_->defaultAccountBox;
    defaultAccountLabel = ui_->defaultAccountLabel;
}

void AccountAddedView::setupView() {
    const auto& model = *viewModel_;
    setPlainText(*title, model.title);
    setPlainText(*message, model.message);
    setPlainText(*emailAddress, model.email);
    setPlainText(*touchIDEnabledLabel, model.touchIDEnabled.value_or(QString()));
    // With isTouchIDEnabled false the optional was never filled, so the label gets an empty string
    // and its whole box is hidden.
    touchIDEnabledBox->setHidden(!model.touchIDEnabled);
    setPlainText(*defaultAccountLabel, model.isDefaultAccount.value_or(QString()));
    defaultAccountBox->setHidden(!model.isDefaultAccount);
}

}  // namespace quarnel
