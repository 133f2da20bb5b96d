/*
 * Fills the two inline enrollment screens, the welcome and the add-account offer, and sends their
 * button presses to the view models. In each view loadInterfaceFile connects the outlets first,
 * and setupView then writes the model's texts and the button styles into them. Both hand their org
 * sentence to showOrgHostSentence, so the two screens lay it out alike.
 */
#include "Authenticator/View/SignIn/InlineEnrollmentViews.h"

#include "Authenticator/View/Kit/Texts.h"
#include "ui_InlineEnrollmentAddAccountView.h"
#include "ui_InlineEnrollmentWelcomeView.h"

namespace quarnel {

void showOrgHostSentence(QLabel& label, const OrgHostSentence& sentence) {
    if (sentence.centred) {
        label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        sentence.text.applyTo(label);
    } else {
        // Both branches set the alignment, so a label filled a second time does not keep that of
        // the earlier sentence.
        label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setPlainText(label, sentence.text.plainText());
    }
}

void InlineEnrollmentWelcomeView::loadInterfaceFile() {
    ui_.setUp(*this);
    welcomeTitle = ui_->welcomeTitle;
    welcomeTextField = ui_->welcomeTextField;
    getStartedButton = ui_->getStartedButton;
    notNowButton = ui_->notNowButton;
}

void InlineEnrollmentWelcomeView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*welcomeTitle, model.title());
    showOrgHostSentence(*welcomeTextField, model.message());
    getStartedButton->setText(localized("getStarted"));
    getStartedButton->applyPrimaryStyle();
    notNowButton->setText(localized("notNow"));
    notNowButton->applyTertiaryStyle();
}

void InlineEnrollmentWelcomeView::getStartedPressed() {
    (*viewModel_)->getStarted();
}

void InlineEnrollmentWelcomeView::notNowPressed() {
    (*viewModel_)->notNow();
}

void InlineEnrollmentAddAccountView::loadInterfaceFile() {
    ui_.setUp(*this);
    addAccountTextField = ui_->addAccountTextField;
    setUpAccountTextField = ui_->setUpAccountTextField;
    addAccountButton = ui_->addAccountButton;
    notNowButton = ui_->notNowButton;
}

void InlineEnrollmentAddAccountView::setupView() {
    const auto& model = **viewModel_;
    // The scheme's palette paints its window role in "BackgroundColor", so the background follows the scheme.
    setBackgroundRole(QPalette::Window);
    // A child widget does not fill its own background by default, so without this the role set
    // above would not be painted.
    setAutoFillBackground(true);
    setPlainText(*addAccountTextField, model.title());
    showOrgHostSentence(*setUpAccountTextField, model.message());
    addAccountButton->setText(localized("addAccount"));
    addAccountButton->applyPrimaryStyle();
    notNowButton->setText(localized("notNow"));
    notNowButton->applyTertiaryStyle();
}

// With InlineEnrollmentAddAccountViewModel this does nothing until a handler has been assigned, as
// its constructor takes none.
void InlineEnrollmentAddAccountView::getStartedPressed() {
    (*viewModel_)->addAccount();
}

void InlineEnrollmentAddAccountView::notNowPressed() {
    (*viewModel_)->notNow();
}

}  // namespace quarnel
