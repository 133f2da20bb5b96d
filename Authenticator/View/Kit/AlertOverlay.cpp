/*
 * Draws a warning banner from a view model and keeps it centred near the top of a host widget. The
 * child widgets are built once in setupView and positioned by hand in resizeEvent, since there is
 * no layout. showIn installs an event filter on the host, so a host resize leads to place(), which
 * sets the geometry and so brings on resizeEvent. A palette change rebuilds the message and the
 * cross, while the fill is resolved at each paint.
 */
#include "Authenticator/View/Kit/AlertOverlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

// The header's kMessageWidth repeats the first four of these numbers as literals, so change them
// together.
constexpr int kMargin = 12;
constexpr int kIconSide = 20;
constexpr int kIconGap = 10;
constexpr int kTrailing = 40;
// The close button takes 10 + 20 = 30 pixels from the right edge, which leaves 10 of the 40
// trailing pixels between it and the message.
constexpr int kCloseInset = 10;
constexpr int kCloseSide = 20;
constexpr int kCrossSide = 12;

}  // namespace

// The run stores a pointer to the colour, not a copy, so the colour must outlive the text. It is
// resolved only when the text is applied to a label.
AttributedText AlertOverlayViewModel::attributedMessage(const QString& text, const NamedColor& color) {
    AttributedText message;
    AttributedText::Run run;
    run.text = text;
    run.color = &color;
    message.append(std::move(run));
    message.setLineSpacing(7).setFont(systemFont(14, QFont::Medium));
    return message;
}

// The banner starts without a parent, so its maker owns it until showIn hands it to one.
AlertOverlay::AlertOverlay(AlertOverlayViewModel viewModel) : viewModel_(std::move(viewModel)) {
    setupView();
}

void AlertOverlay::setupView() {
    setObjectName(QStringLiteral("alertOverlay"));

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("alertIcon"));
    icon_->setAccessibleName(localized("accessibleWarning"));
    icon_->setScaledContents(false);
    icon_->setAlignment(Qt::AlignCenter);
    // Without an icon the label stays empty but keeps its place, so the message does not move
    // left.
    if (viewModel_.icon) icon_->setPixmap(viewModel_.icon->icon().pixmap({kIconSide, kIconSide}, devicePixelRatioF()));

    message_ = new QLabel(this);
    message_->setObjectName(viewModel_.identifier.value_or(QStringLiteral("alertMessage")));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setTextInteractionFlags(Qt::NoTextInteraction);
    viewModel_.message.applyTo(*message_);
    message_->setAccessibleName(viewModel_.message.plainText());

    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("alertCloseButton"));
    close_->setFlat(true);
    close_->setIconSize({kCrossSide, kCrossSide});
    showCrossInTextColour();
    close_->setCursor(Qt::PointingHandCursor);
    close_->setAccessibleName(localized("close"));
    close_->setFocusPolicy(Qt::TabFocus);
    close_->setVisible(viewModel_.dismissable);
    connect(close_, &QPushButton::clicked, this, &AlertOverlay::dismissPressed);

    // Comes last because the height is asked of message_, which needs its text and font by then.
    resize(kWidth, heightForWidth(kWidth));
}

void AlertOverlay::showCrossInTextColour() {
    // The image's own grey is under 3:1 on the dark banners.
    close_->setIcon(Palette::crossMark().iconIn(Palette::primaryTextColor().resolvedFor(this), {kCrossSide, kCrossSide}));
}

// Runs a copy of the callback, so the callable stays alive even if it destroys this banner and its
// view model. An empty callback does nothing.
void AlertOverlay::dismissPressed() {
    // The owner may replace the banner from inside the callback.
    if (auto onDismiss = viewModel_.onDismiss) onDismiss();
}

int AlertOverlay::heightForWidth(int width) const {
    // At width 400 the message gets 400 - 12 - 20 - 10 - 40 = 318 pixels. The lower bound of 1
    // matters for widths of 82 or less, where the difference is zero or negative.
    const int messageWidth = std::max(1, width - kMargin - kIconSide - kIconGap - kTrailing);
    return kMargin + message_->heightForWidth(messageWidth) + kMargin;
}

QSize AlertOverlay::sizeHint() const {
    return {kWidth, heightForWidth(kWidth)};
}

// May be called again with another host: the filter comes off the old one first, so its resizes no
// longer move the banner. setParent hides a widget, hence the show() after it, and raise() puts
// the banner above its siblings.
void AlertOverlay::showIn(QWidget& parent) {
    if (host_) host_->removeEventFilter(this);
    host_ = &parent;
    setParent(&parent);
    parent.installEventFilter(this);
    place();
    show();
    raise();
}

void AlertOverlay::place() {
    if (!host_) return;
    // A host 1000 wide puts the left edge at 300. One narrower than the banner gives a negative
    // edge, -50 for a width of 300, and cuts off both sides equally.
    setGeometry((host_->width() - kWidth) / 2, kTop, kWidth, heightForWidth(kWidth));
}

// Only watches: the event is passed on, so the host still handles its own resize.
bool AlertOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void AlertOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int left = kMargin + kIconSide + kIconGap;
    // Must match the arithmetic in heightForWidth, or the label's height would no longer fit the
    // banner's.
    const int messageWidth = std::max(1, width() - left - kTrailing);
    icon_->setGeometry(kMargin, kMargin, kIconSide, kIconSide);
    message_->setGeometry(left, kMargin, messageWidth, message_->heightForWidth(messageWidth));
    close_->setGeometry(width() - kCloseInset - kCloseSide, kCloseInset, kCloseSide, kCloseSide);
}

void AlertOverlay::changeEvent(QEvent* event) {
    // The message's colours were resolved for the scheme of the moment; a new scheme resolves them again.
    if (event->type() == QEvent::PaletteChange && close_) {  // set up once the close button is made
        viewModel_.message.applyTo(*message_);
        showCrossInTextColour();
    }
    QWidget::changeEvent(event);
}

void AlertOverlay::paintEvent(QPaintEvent* /*event*/) {
    if (!viewModel_.backgroundColor) return;
    const QColor fill = viewModel_.backgroundColor->resolvedFor(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset keeps the 1-pixel border inside the widget: at width 400 the path runs
    // from 0.5 to 399.5 and its stroke covers 0 to 400.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(box, fill);
    painter.setPen(QPen(fill, 1));  // the border is the fill's colour: no contrasting outline
    painter.drawPath(box);
}

}  // namespace quarnel
