/*
 * Builds the message banner and places its parts by hand, without a layout object. The constructor
 * creates the controls, styles the message and takes its size from sizeHint(); resizeEvent() then
 * positions everything from the actual width and height. heightForWidth() and resizeEvent() must
 * subtract the same insets, or the height asked for would not fit the wrapped message. show()
 * moves to the main queue if needed and hands ownership of a new banner to the main window.
 */
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "Authenticator/View/Kit/AttributedText.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

constexpr int kMessageIconSide = 24;

}  // namespace

// The colour is kept by reference and read again on palette changes, so it must outlive the
// banner. The icon is rendered once here and not kept.
EphemeralMessageOverlay::EphemeralMessageOverlay(const QString& message, const NamedColor& color,
                                                 const NamedImage& icon)
    : iconSize_(kMessageIconSide, kMessageIconSide), color_(color) {
    setObjectName(QStringLiteral("ephemeralMessage"));

    colorBar_ = new BaseView(this);
    colorBar_->setObjectName(QStringLiteral("ephemeralMessageColorBar"));
    colorBar_->backgroundColor = color.resolvedFor(this);
    colorBar_->applyStyle();

    icon_ = new QLabel(colorBar_);
    icon_->setObjectName(QStringLiteral("ephemeralMessageIcon"));
    markDecorative(*icon_);  // the message beside it is what is read
    // Asks for enough pixels for the screen: at a ratio of 2, the 24-pixel icon is requested as 48
    // device pixels.
    icon_->setPixmap(icon.icon().pixmap(iconSize_, devicePixelRatioF()));

    container_ = new QWidget(this);
    label_ = new QLabel(container_);
    label_->setObjectName(QStringLiteral("ephemeralMessageText"));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->setAttribute(Qt::WA_TranslucentBackground);
    AttributedText::Run run;
    run.text = message;
    // The run holds the named colour rather than a resolved one, which lets changeEvent() apply
    // the same text again for a new scheme.
    run.color = &Palette::primaryTextColor();
    text_.append(std::move(run));
    text_.setLineSpacing(3).setFont(systemFont(16, QFont::DemiBold));
    text_.applyTo(*label_);
    // Also the plain copy of the message that sizeHint() measures, whatever markup the label's own
    // text may hold.
    label_->setAccessibleName(message);

    // Must come last: sizeHint() measures the label, whose text and font have to be set by then.
    resize(sizeHint());
}

void EphemeralMessageOverlay::show(const QString& message, const NamedColor& color, const NamedImage& icon,
                                   std::shared_ptr<MainWindowProviderProtocol> mainWindow) {
    if (!platform::MainQueue::isMainThread()) {
        // The message is copied, but the colour and icon are captured by reference and must live
        // until the queued call has run.
        platform::DispatchQueue::main()->async([message, &color, &icon, mainWindow = std::move(mainWindow)] {
            show(message, color, icon, mainWindow);
        });
        return;
    }
    if (!mainWindow) return;
    mainWindow->showOverlay(std::make_unique<EphemeralMessageOverlay>(message, color, icon), {});
}

int EphemeralMessageOverlay::colorBarWidth() const {
    // The icon's 24 plus 20 on each side gives 64.
    return iconSize_.width() + 2 * kInset;
}

int EphemeralMessageOverlay::heightForWidth(int width) const {
    // At the maximum width of 497 the text gets 497 - 64 - 40 = 393. The floor of 1 keeps a very
    // narrow banner from asking for a zero or negative text width.
    const int textWidth = std::max(1, width - colorBarWidth() - 2 * kInset);
    // Where the message and the icon ask for different heights, the message wins, but the box is never lower
    // than the icon's block.
    return std::max(label_->heightForWidth(textWidth) + 2 * kInset, iconSize_.height() + 2 * kInset);
}

QSize EphemeralMessageOverlay::sizeHint() const {
    // As wide as the message on one line needs, up to the maximum, where it wraps.
    const int oneLine = label_->fontMetrics().horizontalAdvance(label_->accessibleName());
    // A 200-pixel message gives 64 + 200 + 40 + 1 = 305; a 400-pixel one would give 505 and is
    // held to 497. The extra pixel is slack, so that a message that just fits does not wrap.
    const int width = std::min(kMaximumWidth, colorBarWidth() + oneLine + 2 * kInset + 1);
    return {width, heightForWidth(width)};
}

void EphemeralMessageOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int bar = colorBarWidth();
    colorBar_->setGeometry(0, 0, bar, height());
    icon_->setGeometry((bar - iconSize_.width()) / 2, (height() - iconSize_.height()) / 2, iconSize_.width(),
                       iconSize_.height());
    container_->setGeometry(bar, 0, width() - bar, height());
    // The container already excludes the colour bar, so taking off the insets alone gives the same
    // text width as heightForWidth().
    const int textWidth = std::max(1, container_->width() - 2 * kInset);
    const int textHeight = label_->heightForWidth(textWidth);
    label_->setGeometry(kInset, (container_->height() - textHeight) / 2, textWidth, textHeight);
}

// label_ is null until the constructor has made it, so an earlier palette change is passed over
// here; the constructor resolves the colours itself.
void EphemeralMessageOverlay::changeEvent(QEvent* event) {
    // Colours were resolved for the scheme of the moment; a new scheme resolves them again.
    if (event->type() == QEvent::PaletteChange && label_) {
        colorBar_->backgroundColor = color_.resolvedFor(this);
        colorBar_->update();
        text_.applyTo(*label_);
    }
    QWidget::changeEvent(event);
}

void EphemeralMessageOverlay::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Drawn half a pixel inwards so that the one-pixel outline falls on whole pixels and is not
    // cut off at the widget's edge.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(box, Palette::backgroundColor().resolvedFor(this));
    painter.setPen(QPen(Palette::separatorBarColor().resolvedFor(this), 1));
    painter.drawPath(box);
}

}  // namespace quarnel
