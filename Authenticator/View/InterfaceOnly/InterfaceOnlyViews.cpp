#include "Authenticator/View/InterfaceOnly/InterfaceOnlyViews.h"

#include "Authenticator/View/Controls/ButtonCells.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

// The account menus' titles sit three spaces in from their icon.
QString menuTitle(const char* key) {
    return QStringLiteral("   ") + localized(key);
}

// A text in the label's own font with extra space between its lines, optionally centred.
void setSpacedText(QLabel& label, const QString& text, int lineSpacing, bool centred) {
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(true);
    label.setText(QStringLiteral("<p %1style=\"-qt-line-height-type:line-distance; line-height:%2px;\">%3</p>")
                      .arg(centred ? QStringLiteral("align=\"center\" ") : QString())
                      .arg(lineSpacing)
                      .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"))));
}

}  // namespace

AccountMenuButtonCell* AccountMenuView::removeAccountButtonCell() const {
    return removeAccountButton ? removeAccountButton->cell<AccountMenuButtonCell>() : nullptr;
}

AccountMenuButtonCell* AccountMenuView::userVerificationButtonCell() const {
    return userVerificationButton ? userVerificationButton->cell<AccountMenuButtonCell>() : nullptr;
}

void AccountMenuView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(removeAccountButton, "removeAccountButton");
    outlets.bind(userVerificationButton, "userVerificationButton");
    outlets.bind(separator, "separator");
    if (!outlets.complete()) return;
    userVerificationButton->setText(menuTitle("removeTouchID"));
    removeAccountButton->setText(menuTitle("deleteAccount"));
}

AccountMenuButtonCell* SmallAccountMenuView::deleteAccountButtonCell() const {
    return deleteAccountButton ? deleteAccountButton->cell<AccountMenuButtonCell>() : nullptr;
}

void SmallAccountMenuView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(deleteAccountButton, "deleteAccountButton");
    if (!outlets.complete()) return;
    deleteAccountButton->setText(menuTitle("deleteAccount"));
}

void AddAccountView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(addAnAccount, "addAnAccount");
    outlets.bind(securelySignInTextField, "securelySignInTextField");
    outlets.bind(schoolResourcesTextField, "schoolResourcesTextField");
    outlets.bind(addAccountButton, "addAccountButton");
    if (!outlets.complete()) return;
    addAnAccount->setText(localized("addAnAccount"));
    addAccountButton->applyPrimaryStyle();
    addAccountButton->setText(localized("addAccount"));
}

void AccountNotFoundView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(accountNotFoundTitle, "accountNotFoundTitle");
    outlets.bind(accountMissingTextField, "accountMissingTextField");
    outlets.bind(accountMissingTextFieldTwo, "accountMissingTextFieldTwo");
    outlets.bind(continueTextField, "continueTextField");
    outlets.bind(addAccountButton, "addAccountButton");
    outlets.bind(cancelButton, "cancelButton");
    if (!outlets.complete()) return;
    accountNotFoundTitle->setText(localized("accountNotFound"));
    continueTextField->setText(localized("wouldYouLikeToContinue"));
    addAccountButton->applyPrimaryStyle();
    addAccountButton->setText(localized("yesAddAccount"));
    cancelButton->applySecondaryStyle();
    cancelButton->setText(localized("noCancel"));
}

void EnableExtraVerificationView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(enableExtraVerificationTextField, "enableExtraVerificationTextField");
    outlets.bind(userPromptTextField, "userPromptTextField");
    outlets.bind(enableButton, "enableButton");
    outlets.bind(notNowButton, "notNowButton");
    if (!outlets.complete()) return;
    enableExtraVerificationTextField->setText(localized("enableExtraVerification"));
    userPromptTextField->setText(
        localized("extraVerificationUsesAPasscodeToAccessResourcesThatRequireAdditionalAuthentication"));
    enableButton->applyPrimaryStyle();
    enableButton->setText(localized("enable"));
    notNowButton->applySecondaryStyle();
    notNowButton->setText(localized("notNow"));
}

void DeviceNotSupportedView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(deviceNotSupportedTitle, "deviceNotSupportedTitle");
    outlets.bind(deviceNotSupportedDescription, "deviceNotSupportedDescription");
    outlets.bind(confirmButton, "confirmButton");
    if (!outlets.complete()) return;
    deviceNotSupportedTitle->setText(localized("deviceNotSupportedTitle"));
    confirmButton->applySecondaryStyle();
    confirmButton->setText(localized("gotIt"));
    setSpacedText(*deviceNotSupportedDescription, localized("deviceNotSupportedDescription"), 6, true);
}

void SettingsView::awakeFromNib() {
    OutletBinder outlets(*this);
    outlets.bind(settingsTitle, "settingsTitle");
    outlets.bind(themeTitle, "themeTitle");
    outlets.bind(lightImageButton, "lightImageButton");
    outlets.bind(lightRadioButton, "lightRadioButton");
    outlets.bind(darkImageButton, "darkImageButton");
    outlets.bind(darkRadioButton, "darkRadioButton");
    outlets.bind(systemImageButton, "systemImageButton");
    outlets.bind(systemRadioButton, "systemRadioButton");
    outlets.bind(backButton, "backButton");
    outlets.bind(improveTitle, "improveTitle");
    outlets.bind(reportingToggleButton, "reportingToggleButton");
    outlets.bind(reportingToggleButtonText, "reportingToggleButtonText");
    if (!outlets.complete()) return;
    settingsTitle->setText(localized("settings"));
    themeTitle->setText(localized("theme"));
    setSpacedText(*reportingToggleButtonText,
                  QLatin1Char('\n') + localized("automaticallySendCrashReportsToVelk") + QLatin1Char('\n'), 9, false);
    improveTitle->setText(localized("helpImproveQuarnel"));
    backButton->setupBackButton();
}

}  // namespace quarnel
