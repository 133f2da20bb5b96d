#include "Authenticator/View/AddAccount/AccountAddedView.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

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

void AccountAddedView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(title, "title");
    outlets.bind(message, "message");
    outlets.bind(emailAddress, "emailAddress");
    outlets.bind(touchIDEnabledBox, "touchIDEnabledBox");
    outlets.bind(touchIDEnabledLabel, "touchIDEnabledLabel");
    outlets.bind(defaultAccountBox, "defaultAccountBox");
    outlets.bind(defaultAccountLabel, "defaultAccountLabel");
}

void AccountAddedView::setupView() {
    const auto& model = *viewModel_;
    setPlainText(*title, model.title);
    setPlainText(*message, model.message);
    setPlainText(*emailAddress, model.email);
    setPlainText(*touchIDEnabledLabel, model.touchIDEnabled.value_or(QString()));
    touchIDEnabledBox->setHidden(!model.touchIDEnabled);
    setPlainText(*defaultAccountLabel, model.isDefaultAccount.value_or(QString()));
    defaultAccountBox->setHidden(!model.isDefaultAccount);
}

}  // namespace quarnel
