/*
 * Shows the browser-wait texts from a shared view model and reports two moments through its
 * callbacks: the go-back press and the screen's return. Either report is dropped when no view
 * model or no callback is set.
 */
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_CheckYourBrowserView.h"

namespace quarnel {

void CheckYourBrowserView::loadInterfaceFile() {
    ui_.setUp(*this);
    spinner = ui_->spinner;
    checkYourBrowserTitle = ui_->checkYourBrowserTitle;
    textMessageOne = ui_->textMessageOne;
    textMessageTwo = ui_->textMessageTwo;
    goBackButton = ui_->goBackButton;
}

void CheckYourBrowserView::setupView() {
    markDecorative(*spinner);  // the title says what is awaited
    const auto& model = **viewModel_;
    setPlainText(*checkYourBrowserTitle, model.title());
    setPlainText(*textMessageOne, model.messageOne());
    setPlainText(*textMessageTwo, model.messageTwo());
    // Only the words are taken from the attributed text; the button's look comes from the
    // secondary style.
    goBackButton->setText(model.goBackString().plainText());
    goBackButton->applySecondaryStyle();
    ScreenKeys::setRole(*goBackButton, ScreenKeys::Role::cancel);
}

void CheckYourBrowserView::backPressed() {
    if (viewModel_ && (*viewModel_)->onDismiss) (*viewModel_)->onDismiss();
}

bool CheckYourBrowserView::event(QEvent* event) {
    // The base class handles the event first and its result is returned unchanged, so watching for
    // a return never swallows an event.
    const bool handled = QWidget::event(event);
    if (returns_.isReturn(*this, *event) && viewModel_ && (*viewModel_)->onReappear) (*viewModel_)->onReappear();
    return handled;
}

}  // namespace quarnel
