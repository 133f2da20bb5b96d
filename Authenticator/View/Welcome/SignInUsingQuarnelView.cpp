/*
 * Fills the sign-in explanation screen from its view model and sends button presses and the check
 * box's state back to it. loadInterfaceFile must run before setupView, which uses the widget
 * pointers and a view model without testing them.
 */
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_SignInUsingQuarnelView.h"

namespace quarnel {

void SignInUsingQuarnelView::loadInterfaceFile() {
    ui_.setUp(*this);
    signInTitle = ui_->signInTitle;
    signInTextField = ui_->signInTextField;
    addAccountButton = ui_->addAccountButton;
    backButton = ui_->backButton;
    diagnosticsCheckBox = ui_->diagnosticsCheckBox;
    diagnosticsBox = ui_->diagnosticsBox;
}

void SignInUsingQuarnelView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*signInTitle, model.title());
    model.explanation().applyTo(*signInTextField);
    addAccountButton->setText(model.nextTitle());
    addAccountButton->applyPrimaryStyle();
    backButton->setupBackButton();
    const auto report = model.reportDiagnostics();
    diagnosticsCheckBox->setText(model.checkBoxTitle());
    // An absent choice gives an unchecked box in a hidden frame; false gives an unchecked box and
    // true a checked one, both in a visible frame.
    diagnosticsCheckBox->setChecked(report.value_or(false));
    diagnosticsBox->setHidden(!report.has_value());
    // The box's look is fixed: it draws light whatever the application's scheme.
    AppearanceManager::forceScheme(diagnosticsBox, ColorScheme::light);
}

void SignInUsingQuarnelView::backPressed() {
    if (viewModel_) (*viewModel_)->back();
}

void SignInUsingQuarnelView::nextPressed() {
    if (viewModel_) (*viewModel_)->next();
}

void SignInUsingQuarnelView::checkboxToggled() {
    // The state is read from the box itself, so the slot needs no argument.
    if (viewModel_) (*viewModel_)->storeReportDiagnostics(diagnosticsCheckBox->isChecked());
}

}  // namespace quarnel
