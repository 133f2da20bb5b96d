/*
 * Shows one account from its view model and sends button presses back to it as actions. Binding
 * registers a refresh callback with the model, and setupView then fills the widgets from the
 * model's current answers. It can run again on the same widgets, so it also undoes what an earlier
 * run left, such as hover handlers, tips and the banner. Tips and the banner are placed by hand
 * above the content.
 */
#include "Authenticator/View/Accounts/AccountDetailView.h"

#include <QPainter>

#include <algorithm>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountDetailView.h"

namespace quarnel {

namespace {

// Pixels left free between a tip's lower edge and the top of its anchor.
constexpr int kTipGap = 6;

}  // namespace

AccountDetailView::AccountDetailView(QWidget* parent) : QWidget(parent) {}

// The widgets exist once setUp has run, so the pointers are copied after it. Code that touches
// them, setupView and resizeEvent among it, relies on this having happened.
void AccountDetailView::loadInterfaceFile() {
    ui_.setUp(*this);
    orgImage = ui_->orgImage;
    name = ui_->name;
    email = ui_->email;
    orgDomain = ui_->orgDomain;
    backButton = ui_->backButton;
    defaultStatusWrapper = ui_->defaultStatusWrapper;
    defaultButtonTooltip = ui_->defaultButtonTooltip;
    defaultButtonTooltipTextField = ui_->defaultButtonTooltipTextField;
    removeAccountButton = ui_->removeAccountButton;
    updateUVButton = ui_->updateUVButton;
    orgImageBox = ui_->orgImageBox;
    accountInfoBox = ui_->accountInfoBox;
    isDefaultView = ui_->isDefaultView;
    isDefaultLabel = ui_->isDefaultLabel;
    setAsDefaultButton = ui_->setAsDefaultButton;
    updateUVDisabledTooltip = ui_->updateUVDisabledTooltip;
    updateUVDisabledTooltipTextField = ui_->updateUVDisabledTooltipTextField;
    content = ui_->content;
}

// With AccountDetailViewModel the first registration also starts the read of the fingerprint
// reader's state, whose answer may come back through this callback.
void AccountDetailView::didBind() {
    (*viewModel_)->setOnRefresh(refreshCallback());
}

void AccountDetailView::setupView() {
    auto& model = **viewModel_;
    const auto& account = *model.info().account;

    showImage(*orgImage, account.orgLogo());
    markDecorative(*orgImage);  // the org's host below it says whose logo it is
    setPlainText(*name, QString::fromStdString(account.userName()));
    setPlainText(*email, QString::fromStdString(account.userEmail()));
    setPlainText(*orgDomain, QString::fromStdString(account.orgHost()));

    backButton->setupBackButton();

    setAsDefaultButton->applyTertiaryStyle();
    setAsDefaultButton->setText(localized("setAsDefaultForVelkTidelock"));
    isDefaultLabel->setText(localized("defaultForVelkTidelock"));
    isDefaultLabel->setTextInteractionFlags(Qt::NoTextInteraction);

    const auto isDefault = model.isDefault();
    // Three cases: no value (the org's sole account) hides both, true shows the label, and false
    // shows the button that makes this account the default.
    isDefaultView->setVisible(isDefault.value_or(false));
    setAsDefaultButton->setVisible(isDefault.has_value() && !*isDefault);

    defaultButtonTooltip->hide();
    // Cleared first, so that a run without a tip does not leave the handler of an earlier run in
    // place.
    defaultStatusWrapper->onHover = nullptr;
    if (const auto tip = model.defaultStatusTooltip()) {
        defaultButtonTooltipTextField->setText(*tip);
        defaultStatusWrapper->setCursorShape(Qt::ArrowCursor);
        QPointer<QWidget> tooltip = defaultButtonTooltip.data();
        QPointer<QWidget> wrapper = defaultStatusWrapper.data();
        // The QPointers become null when their widgets are deleted, so a hover reported after that
        // does nothing.
        defaultStatusWrapper->onHover = [this, tooltip, wrapper](bool hovering) {
            if (tooltip && wrapper) showTip(*tooltip, *wrapper, hovering);
        };
    }

    removeAccountButton->setText(localized("removeAccount"));
    removeAccountButton->applySecondaryStyle();

    updateUVButton->setText(model.updateUVButtonTitle());
    if (model.updateUVButtonIsPrimary()) {
        updateUVButton->applyPrimaryStyle();
    } else {
        updateUVButton->applySecondaryStyle();
    }
    // The model disables the button under the same condition that gives the tip below its text, so
    // a greyed-out button can explain itself.
    updateUVButton->setEnabled(model.isUpdateUVEnabled());

    updateUVButton->onHover = nullptr;
    if (const auto tip = model.updateUVDisabledTooltipText()) {
        updateUVDisabledTooltipTextField->setText(*tip);
        QPointer<QWidget> tooltip = updateUVDisabledTooltip.data();
        QPointer<QWidget> button = updateUVButton.data();
        updateUVButton->onHover = [this, tooltip, button](bool hovering) {
            if (tooltip && button) showTip(*tooltip, *button, hovering);
        };
    } else {
        // A tip opened while the button was still disabled would otherwise stay on screen, as its
        // handler has just been removed.
        updateUVDisabledTooltip->hide();
    }

    // At most one banner: the previous one goes (once its own event is over, since its close button may be what
    // led here) and the current one takes its place.
    if (currentAlert) {
        // Hidden at once because deleteLater waits for the event loop, and until then the old
        // banner would show together with the new one.
        currentAlert->hide();
        currentAlert->deleteLater();
        currentAlert = nullptr;
    }
    if (auto alert = model.alertViewModel()) {
        auto* overlay = new AlertOverlay(std::move(*alert));
        overlay->showIn(*this);
        currentAlert = overlay;
    }
}

// Works in this view's coordinates: the tip is sized first, since both its centring and its height
// above the anchor depend on the final size.
void AccountDetailView::showTip(QWidget& tip, const QWidget& anchor, bool shown) {
    if (!shown) {
        tip.hide();
        return;
    }
    // At most the tip's own width and the view's, and as tall as its wrapped text is at that width.
    const int tipWidth = std::min({tip.sizeHint().width(), tip.maximumWidth(), width()});
    tip.resize(tipWidth, tip.hasHeightForWidth() ? tip.heightForWidth(tipWidth) : tip.sizeHint().height());
    const QPoint anchorTop = anchor.mapTo(this, QPoint(anchor.width() / 2, 0));
    int x = anchorTop.x() - tip.width() / 2;
    // In a view 320 wide, a tip 200 wide over an anchor centred at 300 would start at 200 and is
    // pulled back to 120; centred at 30 it would start at -70 and moves to 0. The inner max keeps
    // the upper bound from falling below 0, which std::clamp does not allow.
    x = std::clamp(x, 0, std::max(0, width() - tip.width()));
    // When there is too little room above, the tip stays at the top edge and may cover its anchor:
    // a top of 20 and a height of 40 give -26, so 0.
    tip.move(x, std::max(0, anchorTop.y() - tip.height() - kTipGap));
    tip.show();
    tip.raise();
}

void AccountDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The content is fitted to the view by hand here, so it follows every change of size.
    content->setGeometry(rect());
    if (currentAlert) currentAlert->raise();
}

void AccountDetailView::paintEvent(QPaintEvent* /*event*/) {
    // The colour is looked up at each paint, not stored, so a repaint picks up the one that
    // currently applies to this widget.
    QPainter(this).fillRect(rect(), Palette::backgroundColor().resolvedFor(this));
}

// Like the other three slots, this changes nothing on screen itself; what is shown changes when
// the model asks for a refresh.
void AccountDetailView::backPressed() {
    (*viewModel_)->send(AccountDetailAction::back);
}

void AccountDetailView::setAsDefaultPressed() {
    (*viewModel_)->send(AccountDetailAction::setAsDefault);
}

void AccountDetailView::updateUVPressed() {
    (*viewModel_)->send(AccountDetailAction::updateUV);
}

void AccountDetailView::removeAccountPressed() {
    (*viewModel_)->send(AccountDetailAction::removeAccount);
}

}  // namespace quarnel
