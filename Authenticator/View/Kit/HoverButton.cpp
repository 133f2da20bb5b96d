/*
 * Draws a push button through a cell object and swaps the cell's look as the pointer enters,
 * leaves, presses and releases. The button's members keep the colours for each state, while cell_
 * holds the look shown now; apply() copies a look into it and paintEvent() hands it the title,
 * image and font. Mouse presses and releases bypass the push button's own tracking, so isHovered_,
 * maintained by the enter and leave events, decides whether a release counts as a click. Colours
 * are held as pointers, so the named colours must outlive the button.
 */
#include "Authenticator/View/Kit/HoverButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

#include <cmath>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

constexpr qreal kDisabledOpacity = 0.38;

// The setters below pass the current colour as the fallback, so an unknown name changes nothing
// and the result they dereference is not null.
const NamedColor* colorOr(const QString& name, const NamedColor* fallback) {
    const auto* found = Palette::colorNamed(name.toStdString());
    return found ? found : fallback;
}

}  // namespace

HoverButton::HoverButton(QWidget* parent)
    : QPushButton(parent),
      backgroundColor_(&Palette::primaryButtonBackgroundColor()),
      hoverBackgroundColor_(&Palette::primaryButtonHoverBackgroundColor()),
      pressedBackgroundColor_(&Palette::primaryButtonPressedBackgroundColor()),
      titleColor_(&Palette::primaryButtonTitleColor()),
      hoverTitleColor_(&Palette::primaryButtonTitleColor()),
      pressedTitleColor_(&Palette::primaryButtonTitleColor()) {
    // The cell's title colour stays its own white until a style or the interface file sets one.
    cell_.backgroundColor = backgroundColor_;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    updateCursor();
}

void HoverButton::setBezelWidth(qreal width) {
    bezelWidth_ = width;
    cell_.bezelWidth = width;
    update();
}

void HoverButton::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void HoverButton::setFixedWidth(qreal width) {
    fixedWidth_ = width;
    update();
}

void HoverButton::setHorizontalPadding(qreal padding) {
    horizontalPadding_ = padding;
    update();
}

void HoverButton::setVerticalPadding(qreal padding) {
    verticalPadding_ = padding;
    update();
}

void HoverButton::setImageHorizontalPadding(qreal padding) {
    cell_.imageHorizontalPadding = padding;
    update();
}

void HoverButton::setImageVerticalPadding(qreal padding) {
    cell_.imageVerticalPadding = padding;
    update();
}

// Sets both the stored normal colour and the cell, so the change shows at once, even while the
// hover look is on. The next state change replaces it in the cell with that state's colour.
void HoverButton::setBackgroundColor(const NamedColor& color) {
    backgroundColor_ = &color;
    cell_.backgroundColor = &color;
    update();
}

void HoverButton::setTitleColor(const NamedColor& color) {
    titleColor_ = &color;
    cell_.titleColor = &color;
    update();
}

// Kept in the cell alone: apply() does not touch the badge, so its colour is the same in each
// state.
void HoverButton::setBadgeColor(const NamedColor& color) {
    cell_.badgeColor = &color;
    update();
}

void HoverButton::setBadgeHidden(bool hidden) {
    cell_.isBadgeHidden = hidden;
    update();
}

// The position affects naturalSize(), so the layout has to ask for the size again as well as
// repaint.
void HoverButton::setImagePosition(ImagePosition position) {
    imagePosition_ = position;
    updateGeometry();
    update();
}

QSize HoverButton::naturalSize() const {
    const auto image = icon().isNull() ? QSize() : iconSize();
    if (imagePosition_ == ImagePosition::imageOnly) return image;
    // Without a font set on this button, the cell's default is measured, not the inherited font.
    // paintEvent() makes the same test, which keeps the measured and the drawn title in step.
    const auto titleFont = testAttribute(Qt::WA_SetFont) ? font() : HoverButtonCell::defaultFont();
    const QFontMetrics metrics(titleFont);
    auto width = metrics.horizontalAdvance(text());
    auto height = metrics.height();
    if (!image.isEmpty()) {
        // pixelSize() is -1 for a font sized in points, and the point size is used then.
        const auto pointSize = titleFont.pixelSize() > 0 ? titleFont.pixelSize() : titleFont.pointSize();
        const auto imageHeight = std::min(image.height(), pointSize);
        // The image is shrunk to the font size in proportion, never enlarged. With a 13-pixel
        // font, a 32 by 16 icon counts as 26 by 13 and adds 34 to the width, including the gap of
        // 8.
        width += static_cast<int>(std::ceil(qreal(imageHeight) * image.width() / image.height())) + 8;
        height = std::max(height, imageHeight);
    }
    return {width, height};
}

QSize HoverButton::sizeHint() const {
    const auto natural = naturalSize();
    // A positive fixed width replaces title and padding together. With a padding of 16, a natural
    // width of 60 gives 76, while a fixed width of 100 gives 100.
    const auto width = fixedWidth_ > 0 ? fixedWidth_ : natural.width() + horizontalPadding_;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(natural.height() + verticalPadding_))};
}

QSize HoverButton::minimumSizeHint() const {
    // Using the full hint as the minimum keeps layouts from squeezing the button until its title
    // is cut off.
    return sizeHint();
}

void HoverButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that the bezel, title and image fade together.
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    const QRectF frame = rect();
    HoverButtonCell::Content content;
    content.title = text();
    content.image = icon();
    if (!icon().isNull()) content.imageSize = iconSize();
    if (testAttribute(Qt::WA_SetFont)) content.font = font();
    content.imagePosition = imagePosition_;
    if (imageTint_) content.imageTint = imageTint_->resolvedFor(this);
    cell_.drawBezel(painter, frame, *this);
    cell_.drawInterior(painter, frame, *this, content);
    if (hasFocus()) drawFocusIndicator(painter, frame, cell_.cornerRadius, *this);
}

// Null removes the tint; paintEvent() then leaves the content's tint unset.
void HoverButton::setImageTint(const NamedColor* color) {
    imageTint_ = color;
    update();
}

// Changes the cell only. The stored colours for each state stay as they are, so a later event can
// bring another look back.
void HoverButton::apply(const Look& look) {
    cell_.backgroundColor = look.background;
    cell_.titleColor = look.title;
    cell_.titleUnderlineStyle = look.underline;
    update();
}

void HoverButton::enterEvent(QEnterEvent* event) {
    const bool was = isHovered_;
    isHovered_ = true;
    // Reported only on a change, so a repeated enter, such as one sent by reportPointerPosition()
    // while already hovered, does not call onHover twice.
    if (!was && onHover) onHover(true);
    // A disabled button still tracks and reports hovering, but its look does not follow.
    if (isEnabled()) apply({hoverBackgroundColor_, hoverTitleColor_, hoverTitleUnderlineStyle_});
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    const bool was = isHovered_;
    isHovered_ = false;
    if (was && onHover) onHover(false);
    if (isEnabled()) apply(normalLook());
    QPushButton::leaveEvent(event);
}

// Ignoring the event for other buttons, or while disabled, lets it go on to the parent widget.
void HoverButton::mousePressEvent(QMouseEvent* event) {
    // No Qt press tracking: the looks and the click follow the pointer reports alone.
    if (event->button() != Qt::LeftButton || !isEnabled()) return event->ignore();
    apply({pressedBackgroundColor_, pressedTitleColor_, pressedTitleUnderlineStyle_});
    event->accept();
}

void HoverButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return event->ignore();
    // Goes back to the normal look even if the pointer is still over the button; the hover look
    // returns with the next enter event.
    apply(normalLook());
    event->accept();
    // Emitted by hand because the base class sees neither the press nor the release. For the same
    // reason a mouse click emits no pressed() or released().
    if (isHovered_) emit clicked(false);
}

// Kept from the base class, which would otherwise run its own press tracking on moves.
void HoverButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void HoverButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // The cursor depends on the enabled state, so it has to be chosen again whenever that
        // changes.
        updateCursor();
        update();
    }
    QPushButton::changeEvent(event);
}

void HoverButton::updateCursor() {
    if (isEnabled()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

QString HoverButton::backgroundColorName() const { return backgroundColor_->name(); }
// Goes through setBackgroundColor(), so that setting the colour by name also updates the cell and
// repaints.
void HoverButton::setBackgroundColorName(const QString& name) { setBackgroundColor(*colorOr(name, backgroundColor_)); }
QString HoverButton::hoverBackgroundColorName() const { return hoverBackgroundColor_->name(); }
void HoverButton::setHoverBackgroundColorName(const QString& name) {
    setHoverBackgroundColor(*colorOr(name, hoverBackgroundColor_));
}
QString HoverButton::pressedBackgroundColorName() const { return pressedBackgroundColor_->name(); }
void HoverButton::setPressedBackgroundColorName(const QString& name) {
    setPressedBackgroundColor(*colorOr(name, pressedBackgroundColor_));
}
QString HoverButton::titleColorName() const { return titleColor_->name(); }
void HoverButton::setTitleColorName(const QString& name) { setTitleColor(*colorOr(name, titleColor_)); }
QString HoverButton::hoverTitleColorName() const { return hoverTitleColor_->name(); }
void HoverButton::setHoverTitleColorName(const QString& name) { setHoverTitleColor(*colorOr(name, hoverTitleColor_)); }
QString HoverButton::pressedTitleColorName() const { return pressedTitleColor_->name(); }
void HoverButton::setPressedTitleColorName(const QString& name) {
    setPressedTitleColor(*colorOr(name, pressedTitleColor_));
}
QString HoverButton::badgeColorName() const { return cell_.badgeColor->name(); }
// The badge colour has no member outside the cell, so the fallback comes from there.
void HoverButton::setBadgeColorName(const QString& name) { setBadgeColor(*colorOr(name, cell_.badgeColor)); }

}  // namespace quarnel
