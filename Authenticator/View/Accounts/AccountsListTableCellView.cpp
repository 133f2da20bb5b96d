/*
 * Shows one account as a card and turns clicks, key presses and accessibility presses into the
 * same delegate call. loadInterfaceFile must come first, since setupView fills the widgets it
 * fetched with the bound item's texts, logo and warning state. The pointer handlers paint nothing
 * themselves: they swap two palette pointers through setLayer, which asks for a repaint, and
 * paintEvent resolves those pointers to colours as it draws. The accessibility wrapper comes from
 * a factory that the first card installs.
 */
#include "Authenticator/View/Accounts/AccountsListTableCellView.h"

#include <QAccessibleWidget>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountsListTableCellView.h"

namespace quarnel {

namespace {

constexpr qreal kCornerRadius = 8;
constexpr qreal kBorderWidth = 1;

// An account without an enrollment counts as active, so only warning signs can flag it. An active
// enrollment with one current sign gives true; no enrollment with an absent or empty sign list
// gives false.
bool needsAttention(const AccountListItem& item) {
    const bool active = !item.enrollment || item.enrollment->state() == velk::sdk::EnrollmentState::active;
    const bool hasSigns = item.user.currentWarningSigns && !item.user.currentWarningSigns->empty();
    return !active || hasSigns;
}

// The card as a button to assistive technologies: pressing it opens the account, as a click does.
class AccountCardAccessible final : public QAccessibleWidget {
public:
    explicit AccountCardAccessible(AccountsListTableCellView* card) : QAccessibleWidget(card, QAccessible::Button) {}

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override {
        if (name != pressAction()) return QAccessibleWidget::doAction(name);
        // The constructor accepts nothing but this card type, so the static cast holds.
        auto* card = static_cast<AccountsListTableCellView*>(widget());
        if (card->delegate) card->delegate->accountCellClicked(*card);
    }
};

// Qt offers factories objects of every kind; null for anything that is not a card leaves the
// object to the other factories.
QAccessibleInterface* accountCardFactory(const QString& /*className*/, QObject* object) {
    auto* card = qobject_cast<AccountsListTableCellView*>(object);
    return card ? new AccountCardAccessible(card) : nullptr;
}

}  // namespace

AccountsListTableCellView::AccountsListTableCellView(QWidget* parent)
    : QWidget(parent), background_(&Palette::clear()), border_(&Palette::cellBorderColor()) {
    // The function-local static runs its initialiser once, so a list of many cards still installs
    // a single factory.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accountCardFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
}

void AccountsListTableCellView::loadInterfaceFile() {
    ui_.setUp(*this);
    userName = ui_->userName;
    email = ui_->email;
    orgDomain = ui_->orgDomain;
    orgImage = ui_->orgImage;
    warningIcon = ui_->warningIcon;
}

QColor AccountsListTableCellView::layerBackgroundColor() const {
    return background_->resolvedFor(this);
}

QColor AccountsListTableCellView::layerBorderColor() const {
    return border_->resolvedFor(this);
}

void AccountsListTableCellView::setLayer(const NamedColor& background, const NamedColor& border) {
    background_ = &background;
    border_ = &border;
    update();
}

void AccountsListTableCellView::setupView() {
    if (!viewModel_ || !*viewModel_) return;
    const auto& item = **viewModel_;
    // A repeated set-up also drops colours left over from a hover or a press.
    setLayer(Palette::clear(), Palette::cellBorderColor());

    tintWarningIcon();

    const auto& account = *item.account;
    setPlainText(*userName, QString::fromStdString(account.userName()));
    setPlainText(*email, QString::fromStdString(account.userEmail()));
    setPlainText(*orgDomain, QString::fromStdString(account.orgHost()));
    showImage(*orgImage, account.orgLogo());
    // The card reads as one button: its texts are its name, and the logo and icon say nothing more to a reader.
    markDecorative(*orgImage);
    warningIcon->setAccessibleName(localized("accessibleWarning"));
    warningIcon->setVisible(needsAttention(item));
    setAccessibleName(QStringList{userName->text(), email->text(), orgDomain->text()}.join(QStringLiteral(", ")));
    setAccessibleDescription(needsAttention(item) ? localized("accessibleWarning") : QString());
}

void AccountsListTableCellView::enterEvent(QEnterEvent* event) {
    // The current border is passed back unchanged, so entering alters the background alone.
    setLayer(Palette::tableCellHoverColor(), *border_);
    QWidget::enterEvent(event);
}

void AccountsListTableCellView::leaveEvent(QEvent* event) {
    setLayer(Palette::clear(), Palette::cellBorderColor());
    QWidget::leaveEvent(event);
}

void AccountsListTableCellView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setLayer(Palette::tableCellSeletionColor(), Palette::tableCellBorderSelectionColor());
    // Accepting the press makes this card the mouse grabber, so the matching release arrives here
    // even if the pointer has moved off it.
    event->accept();
}

void AccountsListTableCellView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The colours go back before the delegate is told, because handling the click may reload the
    // list and retire this card.
    setLayer(Palette::clear(), Palette::cellBorderColor());
    event->accept();
    // The release selects wherever the pointer is when the button goes up.
    if (delegate) delegate->accountCellClicked(*this);
}

void AccountsListTableCellView::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key();
    const bool activates = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    // Qt marks the numeric keypad's Enter with KeypadModifier. Masking that bit lets the key open
    // the account, while Ctrl+Return still goes to the base class.
    const auto modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (!activates || modifiers != Qt::NoModifier) return QWidget::keyPressEvent(event);
    // Repeats are accepted as well, so a held key is swallowed here and opens the account once.
    event->accept();
    if (!event->isAutoRepeat() && delegate) delegate->accountCellClicked(*this);
}

// A hidden card, or one that is its own window, is left alone. Otherwise a made-up event goes
// straight to the enter or leave handler, so the colours take the same path as for a real one.
void AccountsListTableCellView::updateTrackingAreas() {
    if (!window() || window() == this || !isVisible()) return;
    const QPoint local = mapFromGlobal(QCursor::pos());
    if (rect().contains(local)) {
        const QPointF position(local);
        QEnterEvent entered(position, position, QPointF(QCursor::pos()));
        enterEvent(&entered);
    } else {
        QEvent left(QEvent::Leave);
        leaveEvent(&left);
    }
}

void AccountsListTableCellView::tintWarningIcon() {
    // A label that has no size yet would ask for an empty pixmap, so 16 by 16 stands in.
    const QSize iconSize = warningIcon->size().isEmpty() ? QSize(16, 16) : warningIcon->size();
    warningIcon->setPixmap(Palette::diamondWarningIcon()
                               .iconIn(Palette::redButtonColor().resolvedFor(this), iconSize)
                               .pixmap(iconSize, warningIcon->devicePixelRatioF()));
}

void AccountsListTableCellView::changeEvent(QEvent* event) {
    // The tint was resolved for the scheme of the moment; a new scheme resolves it again.
    if (event->type() == QEvent::PaletteChange && warningIcon) tintWarningIcon();
    QWidget::changeEvent(event);
}

void AccountsListTableCellView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt has already marked the widget visible when the show event runs, so the visibility check
    // in updateTrackingAreas passes.
    updateTrackingAreas();
}

void AccountsListTableCellView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the path, so the path is inset by half the border. For a card 111 high it
    // runs from 0.5 to 110.5, and the 1-wide stroke then covers 0 to 111 without being clipped.
    const QRectF bounds = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2,
                                                  -kBorderWidth / 2);
    const auto path = roundedRectPath(bounds, kCornerRadius);
    painter.fillPath(path, layerBackgroundColor());
    painter.setPen(QPen(layerBorderColor(), kBorderWidth));
    painter.drawPath(path);
    if (hasFocus()) drawFocusIndicator(painter, rect(), kCornerRadius, *this);
}

}  // namespace quarnel
