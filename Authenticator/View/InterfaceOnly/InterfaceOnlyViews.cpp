/*
 * Fills in the fixed texts and button styles of views that are loaded from interface files. Each
 * awake pass first names the outlets it needs and returns before changing anything if that check
 * fails, so a view is either filled completely or left alone. Texts are looked up by key through
 * localized(), and two helpers add the menu indent and the wider line spacing. The cell accessors
 * check their own outlet and do not depend on the awake pass having run.
 */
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
    // Escaping comes before the line breaks are put in, or the <br/> tags would be escaped too and
    // show as text. The text is also the last argument: each arg() fills the lowest marker left,
    // so a "%2" inside an earlier argument would be taken for a placeholder. Centred with a
    // spacing of 6, the tag opens as <p align="center" style="... line-height:6px;">.
    label.setText(QStringLiteral("<p %1style=\"-qt-line-height-type:line-distance; line-height:%2px;\">%3</p>")
                      .arg(centred ? QStringLiteral("align=\"center\" ") : QString())
                      .arg(lineSpacing)
                      .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"))));
}

}  // namespace

AccountMenuButtonCell* AccountMenuView::removeAccountButtonCell() const {
    // The outlet is a QPointer, null until it is connected and again once the button is destroyed,
    // so callers must be ready for a null cell.
    return removeAccountButton ? removeAccountButton->cell<AccountMenuButtonCell>() : nullptr;
}

AccountMenuButtonCell* AccountMenuView::userVerificationButtonCell() const {
    return userVerificationButton ? userVerificationButton->cell<AccountMenuButtonCell>() : nullptr;
}

void AccountMenuView::awakeFromNib() {
    // The separator is required although nothing is set on it: without it neither button gets its
    // title.
    if (!connected(removeAccountButton, userVerificationButton, separator)) return;
    userVerificationButton->setText(menuTitle("removeTouchID"));
    removeAccountButton->setText(menuTitle("deleteAccount"));
}

AccountMenuButtonCell* SmallAccountMenuView::deleteAccountButtonCell() const {
    return deleteAccountButton ? deleteAccountButton->cell<AccountMenuButtonCell>() : nullptr;
}

void SmallAccountMenuView::awakeFromNib() {
    if (!connected(deleteAccountButton)) return;
    deleteAccountButton->setText(menuTitle("deleteAccount"));
}

void AddAccountView::awakeFromNib() {
    // The two text fields in the middle must be connected but get no text here, so they keep what
    // the interface file gave them.
    if (!connected(addAnAccount, securelySignInTextField, schoolResourcesTextField, addAccountButton)) return;
    addAnAccount->setText(localized("addAnAccount"));
    addAccountButton->applyPrimaryStyle();
    addAccountButton->setText(localized("addAccount"));
}

void AccountNotFoundView::awakeFromNib() {
    // Both accountMissing labels are only checked for; their wording is not set here.
    if (!connected(accountNotFoundTitle, accountMissingTextField, accountMissingTextFieldTwo, continueTextField,
                   addAccountButton, cancelButton)) {
        return;
    }
    accountNotFoundTitle->setText(localized("accountNotFound"));
    continueTextField->setText(localized("wouldYouLikeToContinue"));
    addAccountButton->applyPrimaryStyle();
    addAccountButton->setText(localized("yesAddAccount"));
    cancelButton->applySecondaryStyle();
    cancelButton->setText(localized("noCancel"));
}

void EnableExtraVerificationView::awakeFromNib() {
    if (!connected(enableExtraVerificationTextField, userPromptTextField, enableButton, notNowButton)) return;
    enableExtraVerificationTextField->setText(localized("enableExtraVerification"));
    userPromptTextField->setText(
        localized("extraVerificationUsesAPasscodeToAccessResourcesThatRequireAdditionalAuthentication"));
    enableButton->applyPrimaryStyle();
    enableButton->setText(localized("enable"));
    notNowButton->applySecondaryStyle();
    notNowButton->setText(localized("notNow"));
}

void DeviceNotSupportedView::awakeFromNib() {
    if (!connected(deviceNotSupportedTitle, deviceNotSupportedDescription, confirmButton)) return;
    deviceNotSupportedTitle->setText(localized("deviceNotSupportedTitle"));
    confirmButton->applySecondaryStyle();
    confirmButton->setText(localized("gotIt"));
    // Goes through the helper because QLabel has no line-spacing setting for plain text. This
    // leaves the label in rich-text mode with word wrap on.
    setSpacedText(*deviceNotSupportedDescription, localized("deviceNotSupportedDescription"), 6, true);
}

void SettingsView::awakeFromNib() {
    // The theme buttons and the toggle are not used below, yet one of them missing also leaves the
    // titles and the back button unset.
    if (!connected(settingsTitle, themeTitle, lightImageButton, lightRadioButton, darkImageButton, darkRadioButton,
                   systemImageButton, systemRadioButton, backButton, improveTitle, reportingToggleButton,
                   reportingToggleButtonText)) {
        return;
    }
    settingsTitle->setText(localized("settings"));
    themeTitle->setText(localized("theme"));
    // The added newlines become <br/> in the helper, so the text is set as <br/>text<br/>, with a
    // line break before and after it and 9 pixels between lines.
    setSpacedText(*reportingToggleButtonText,
                  QLatin1Char('\n') + localized("automaticallySendCrashReportsToVelk") + QLatin1Char('\n'), 9, false);
    improveTitle->setText(localized("helpImproveQuarnel"));
    backButton->setupBackButton();
}

}  // namespace quarnel
