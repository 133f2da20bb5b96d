/*
 * Asks the user to confirm an action in a box centred over a dimmed picture of the screen behind
 * it. setupView takes the picture, texts and button titles from the model, and the two press
 * handlers send the choice back to it; closing the dialog is not done here. layOut places the
 * layers by hand, after set-up and at every resize.
 */
#include "Authenticator/View/Accounts/ConfirmationDialog.h"

#include <QGraphicsOpacityEffect>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_ConfirmationDialog.h"

namespace quarnel {

ConfirmationDialog::ConfirmationDialog(QWidget* parent) : QWidget(parent) {}

void ConfirmationDialog::loadInterfaceFile() {
    ui_.setUp(*this);
    background = ui_->background;
    dimming = ui_->dimming;
    cancelButton = ui_->cancelButton;
    confirmationButton = ui_->confirmationButton;
    prompt = ui_->prompt;
    email = ui_->email;
    dialogBox = ui_->dialogBox;
}

void ConfirmationDialog::setupView() {
    const auto& model = **viewModel_;
    markDecorative(*background);  // a picture of the screen the dialog asks over
    background->setScaledContents(true);
    background->setPixmap(QPixmap::fromImage(model.background()));

    dimming->backgroundColor = systemLightGrayColor().resolvedFor(this);
    dimming->applyStyle();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(dimming->graphicsEffect());
    // Set-up may run again, so an opacity effect already on the widget is reused. Otherwise a new
    // one is attached, and the widget takes ownership of it.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(dimming);
        dimming->setGraphicsEffect(effect);
    }
    effect->setOpacity(kDimmingOpacity);

    setPlainText(*prompt, model.title());
    setPlainText(*email, model.email());

    cancelButton->setText(model.cancel());
    cancelButton->applyTertiaryStyle();
    ScreenKeys::setRole(*cancelButton, ScreenKeys::Role::cancel);
    confirmationButton->setText(model.proceed());
    confirmationButton->applyDangerStyle();
    // The box's size hint depends on the texts and titles just set, so the layout comes last.
    layOut();
}

void ConfirmationDialog::cancelPressed() {
    (*viewModel_)->send(ConfirmationDialogAction::cancel);
}

void ConfirmationDialog::proceedPressed() {
    (*viewModel_)->send(ConfirmationDialogAction::proceed);
}

void ConfirmationDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void ConfirmationDialog::layOut() {
    // A resize can arrive before the interface is loaded, when these pointers are still null.
    if (!background || !dimming || !dialogBox) return;
    background->setGeometry(rect());
    dimming->setGeometry(rect());
    // The larger value wins in each direction: a hint of 280 x 150 with a minimum of 300 x 120
    // gives 300 x 150. In a dialog 400 wide that box starts at x = 50.
    const QSize box = dialogBox->sizeHint().expandedTo(dialogBox->minimumSize());
    dialogBox->setGeometry((width() - box.width()) / 2, (height() - box.height()) / 2, box.width(), box.height());
    dialogBox->raise();
}

}  // namespace quarnel
