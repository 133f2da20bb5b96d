/*
 * Fills the default-account question from its view model and passes accept or reject back to it.
 * The org name is used twice, for its own label and, through badgeText, for the badge.
 * loadInterfaceFile has to run before setupView, which dereferences the widget pointers.
 */
#include "Authenticator/View/AddAccount/SetAsDefaultAccountView.h"

#include "Authenticator/View/Kit/BadgeText.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_SetAsDefaultAccountView.h"

namespace quarnel {

void SetAsDefaultAccountView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    userEmail = ui_->userEmail;
    orgName = ui_->orgName;
    message = ui_->message;
    orgFirstChar = ui_->orgFirstChar;
    setDefaultButton = ui_->setDefaultButton;
    skipButton = ui_->skipButton;
}

void SetAsDefaultAccountView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*title, model.title());
    setPlainText(*message, model.message());
    setPlainText(*userEmail, model.email());
    setPlainText(*orgName, model.orgName());
    orgFirstChar->layer.backgroundColor = &Palette::primaryButtonColor();
    orgFirstChar->layer.cornerRadius = kBadgeCornerRadius;
    // Works on a copy of the label's palette, so its other colours are kept; the change takes
    // effect through setPalette.
    auto badgeColours = orgFirstChar->palette();
    // Always resolved for the light scheme, so the badge text keeps the same colour whichever
    // scheme is active.
    badgeColours.setColor(QPalette::WindowText, Palette::white().resolved(ColorScheme::light));
    orgFirstChar->setPalette(badgeColours);
    setPlainText(*orgFirstChar, badgeText(model.orgName()));
    setDefaultButton->setText(model.acceptButton());
    setDefaultButton->applySecondaryStyle();
    skipButton->setText(model.rejectButton());
    // The same style as setDefaultButton, so neither answer is stressed over the other.
    skipButton->applySecondaryStyle();
}

void SetAsDefaultAccountView::acceptPressed() {
    if (viewModel_) (*viewModel_)->accept();
}

void SetAsDefaultAccountView::rejectPressed() {
    if (viewModel_) (*viewModel_)->reject();
}

}  // namespace quarnel
