/*
 * Fills the outlets of the test views from their compiled interface files. Each loadInterfaceFile
 * first lets setUp build the controls on the view and then copies pointers to them into the
 * outlets; the other order would read controls that don't exist yet. The holders don't keep the
 * outlets themselves but pass them on to the views placed inside them.
 */
#include "TestViews.h"

#include "ui_AccountNotFoundHolder.h"
#include "ui_ExtensionLidHolder.h"
#include "ui_InterfaceOnlyHolder.h"
#include "ui_TestView.h"
#include "ui_UnknownImageTestView.h"

namespace quarnel::uitest {

void TestView::loadInterfaceFile() {
    ui_.setUp(*this);
    // setupView dereferences both outlets without a check, so they have to be set before it runs.
    titleLabel = ui_->titleLabel;
    confirmButton = ui_->confirmButton;
}

void UnknownImageTestView::loadInterfaceFile() {
    // This ui_ is the class's own and hides the private one in TestView, whose loadInterfaceFile
    // isn't called. Only the outlets are inherited, so the base class's setupView works on this
    // file's controls.
    ui_.setUp(*this);
    titleLabel = ui_->titleLabel;
    confirmButton = ui_->confirmButton;
}

// The held views' outlets are the holder file's controls, connected as a product file's view would connect them.
void ExtensionLidHolder::loadInterfaceFile() {
    ui_.setUp(*this);
    // A reference to the view that setUp has just created, so it can't be taken any earlier.
    auto& lid = *ui_->openLaptopLidView;
    lid.verifyButton = ui_->verifyButton;
    lid.cancelButton = ui_->cancelButton;
    lid.openLaptopTextField = ui_->openLaptopTextField;
    lid.emailTextField = ui_->emailTextField;
    lid.appNameTextField = ui_->appNameTextField;
    lid.orgImage = ui_->orgImage;
}

void InterfaceOnlyHolder::loadInterfaceFile() {
    ui_.setUp(*this);
    // The interface class lists the controls of all held views side by side, without nesting.
    // These assignments alone decide which view gets which control, so a new outlet needs its own
    // line here.
    auto& menu = *ui_->accountMenu;
    menu.removeAccountButton = ui_->removeAccountButton;
    menu.userVerificationButton = ui_->userVerificationButton;
    menu.separator = ui_->separator;
    ui_->smallAccountMenu->deleteAccountButton = ui_->deleteAccountButton;
    auto& add = *ui_->addAccount;
    add.addAnAccount = ui_->addAnAccount;
    add.securelySignInTextField = ui_->securelySignInTextField;
    add.schoolResourcesTextField = ui_->schoolResourcesTextField;
    add.addAccountButton = ui_->addAccountButton;
    auto& extra = *ui_->enableExtraVerification;
    extra.enableExtraVerificationTextField = ui_->enableExtraVerificationTextField;
    extra.userPromptTextField = ui_->userPromptTextField;
    extra.enableButton = ui_->enableButton;
    extra.notNowButton = ui_->notNowButton;
    auto& unsupported = *ui_->deviceNotSupported;
    unsupported.deviceNotSupportedTitle = ui_->deviceNotSupportedTitle;
    unsupported.deviceNotSupportedDescription = ui_->deviceNotSupportedDescription;
    // The device-not-supported view is the one that gets this file's confirmButton.
    unsupported.confirmButton = ui_->confirmButton;
    auto& settings = *ui_->settings;
    settings.settingsTitle = ui_->settingsTitle;
    settings.themeTitle = ui_->themeTitle;
    settings.lightImageButton = ui_->lightImageButton;
    settings.lightRadioButton = ui_->lightRadioButton;
    settings.darkImageButton = ui_->darkImageButton;
    settings.darkRadioButton = ui_->darkRadioButton;
    settings.systemImageButton = ui_->systemImageButton;
    settings.systemRadioButton = ui_->systemRadioButton;
    settings.backButton = ui_->backButton;
    settings.improveTitle = ui_->improveTitle;
    settings.reportingToggleButton = ui_->reportingToggleButton;
    settings.reportingToggleButtonText = ui_->reportingToggleButtonText;
}

void AccountNotFoundHolder::loadInterfaceFile() {
    ui_.setUp(*this);
    auto& notFound = *ui_->accountNotFound;
    notFound.accountNotFoundTitle = ui_->accountNotFoundTitle;
    notFound.accountMissingTextField = ui_->accountMissingTextField;
    notFound.accountMissingTextFieldTwo = ui_->accountMissingTextFieldTwo;
    notFound.continueTextField = ui_->continueTextField;
    // Comes from this holder's own interface class, so it is a different button from the
    // addAccountButton that InterfaceOnlyHolder hands out.
    notFound.addAccountButton = ui_->addAccountButton;
    notFound.cancelButton = ui_->cancelButton;
}

}  // namespace quarnel::uitest
