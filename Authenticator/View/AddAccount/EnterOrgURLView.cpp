/*
 * Shows the sign-in URL form and sends the user's actions to the view model. The Next button and
 * Return in the field meet in submit(), so both deliver the same text.
 */
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"

#include <QPainter>

#include "ui_EnterOrgURLView.h"

namespace quarnel {

void EnterOrgURLView::loadInterfaceFile() {
    ui_.setUp(*this);
    nextButton = ui_->nextButton;
    backButton = ui_->backButton;
    helpLinkButton = ui_->helpLinkButton;
    enterYourURLTextField = ui_->enterYourURLTextField;
    orgURLInputField = ui_->orgURLInputField;
}

void EnterOrgURLView::setupView() {
    const auto& model = **viewModel_;
    // Keeps the address of the model's colour for paintEvent, so the colour has to outlive that
    // use.
    layer_.backgroundColor = &model.backgroundColor();
    update();
    backButton->setupBackButton();
    nextButton->setText(model.nextTitle());
    nextButton->applyPrimaryStyle();
    // The link's colour and underline come from the link look; the title brings its text.
    helpLinkButton->setText(model.helpTitle().plainText());
    helpLinkButton->applyLinkStyle();
    orgURLInputField->setText(model.orgURLPrefill());
    // The field holds this callback, so it captures a QPointer, which turns null if the view is
    // deleted first.
    orgURLInputField->onEnter = [view = QPointer<EnterOrgURLView>(this)] {
        if (view) view->submit();
    };
}

void EnterOrgURLView::submit() {
    // The text goes on as UTF-8, and an empty field is passed as an empty string.
    if (viewModel_) (*viewModel_)->next(orgURLInputField->text().toStdString());
}

void EnterOrgURLView::nextClicked() {
    submit();
}

void EnterOrgURLView::backClicked() {
    if (viewModel_) (*viewModel_)->back();
}

void EnterOrgURLView::helpClicked() {
    if (viewModel_) (*viewModel_)->openHelp();
}

void EnterOrgURLView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    layer_.paintBackground(painter, rect(), *this);
    QWidget::paintEvent(event);
}

}  // namespace quarnel
