/*
 * Shows who is signing in, at which org and for which application, and sends the yes or no to the
 * view model. loadInterfaceFile has to run first, since setupView dereferences the outlets
 * unchecked. A read-only model hides both buttons, which leaves the screen as a plain display.
 */
#include "Authenticator/View/SignIn/SignInConfirmationView.h"

#include <QPainter>

#include "Authenticator/View/Kit/BadgeText.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_SignInConfirmationView.h"

namespace quarnel {

void SignInConfirmationView::loadInterfaceFile() {
    ui_.setUp(*this);
    orgLogo = ui_->orgLogo;
    appFirstCharLogo = ui_->appFirstCharLogo;
    userNameLabel = ui_->userNameLabel;
    appNameLabel = ui_->appNameLabel;
    orgURLLabel = ui_->orgURLLabel;
    signInTextField = ui_->signInTextField;
    confirmButton = ui_->confirmButton;
    denyButton = ui_->denyButton;
    personIcon = ui_->personIcon;
}

void SignInConfirmationView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*signInTextField, model.title());
    confirmButton->setText(localized("yesItsMe"));
    confirmButton->applySecondaryStyle();
    // Set from the model in both cases, so a view set up again with a model that takes answers
    // gets its buttons back.
    confirmButton->setHidden(model.readOnly());
    denyButton->setText(localized("noItsNotMe"));
    denyButton->applySecondaryStyle();
    denyButton->setHidden(model.readOnly());
    // The window comes forward with this screen while the user may be typing elsewhere: a key meant for another
    // window must not approve the sign-in, so the focus starts on the no.
    ScreenKeys::setRole(*denyButton, ScreenKeys::Role::firstFocus);

    markDecorative(*personIcon);
    markDecorative(*appFirstCharLogo);
    markDecorative(*orgLogo);

    const auto& account = model.account();
    setPlainText(*userNameLabel, QString::fromStdString(account.userName()));
    showImage(*orgLogo, account.orgLogo());
    setPlainText(*orgURLLabel, QString::fromStdString(account.orgHost()));

    const auto& appName = model.appName();
    // An absent name hides the label and its badge together. A name that is present but empty
    // still shows both, as only presence is tested.
    appNameLabel->setHidden(!appName);
    appFirstCharLogo->setHidden(!appName);
    if (appName) {
        const auto name = QString::fromStdString(*appName);
        setPlainText(*appNameLabel, name);
        setPlainText(*appFirstCharLogo, badgeText(name));
    }
}

void SignInConfirmationView::paintEvent(QPaintEvent* /*event*/) {
    // The colour is looked up at each paint, so no stored one has to be updated when the scheme
    // changes. The temporary painter ends with the statement, before paintEvent returns.
    QPainter(this).fillRect(rect(), Palette::backgroundColor().resolvedFor(this));
}

void SignInConfirmationView::yesPressed() {
    (*viewModel_)->yes();
}

void SignInConfirmationView::noPressed() {
    (*viewModel_)->no();
}

}  // namespace quarnel
