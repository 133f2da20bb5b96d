/*
 * Paints a push button in one of three looks and sizes it to its label. The look is a variant, and
 * the colours and the painting are chosen by visits with one lambda per alternative, so a new look
 * does not compile until those visits handle it. Hover is tracked by the enter and leave handlers,
 * while press and focus come from Qt. labelSize is the common measure: sizeHint adds the insets to
 * it, and drawLabel centres the same size in the area inside them.
 */
#include "Authenticator/View/Styles/ButtonStyles.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// Merges several lambdas into one object with an overloaded call operator, so overload resolution
// picks the lambda for the style that std::visit passes in.
template <class... Looks>
struct Overloaded : Looks... {
    using Looks::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, since they cannot be written out.
template <class... Looks>
Overloaded(Looks...) -> Overloaded<Looks...>;

}  // namespace

const ButtonStyle& ButtonStyles::secondary() {
    static const ButtonStyle style{SecondaryButtonStyle{}};
    return style;
}

const ButtonStyle& ButtonStyles::tertiary() {
    static const ButtonStyle style{TertiaryButtonStyle{}};
    return style;
}

// The style keeps only the colour's address, so the palette's colour object must live as long as
// the style.
const ButtonStyle& ButtonStyles::link() {
    static const ButtonStyle style{LinkButtonStyle{&Palette::hyperlinkButtonTitleColor()}};
    return style;
}

// The fixed policy keeps layouts from stretching the button past sizeHint; strong focus lets both
// Tab and a click give it the keyboard focus.
StyledButton::StyledButton(ButtonStyle style, QWidget* parent) : QAbstractButton(parent), style_(style) {
    setFont(systemFont(kLabelSize, QFont::Normal));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

StyledButton::StyledButton(ButtonStyle style, const QString& text, QWidget* parent) : StyledButton(style, parent) {
    setText(text);
}

void StyledButton::setLeadingIcon(std::optional<TextIconModifier> icon) {
    leadingIcon_ = std::move(icon);
    // The icon changes sizeHint, so the layout must be told as well; update alone would repaint at
    // the old size.
    updateGeometry();
    update();
}

// The lambdas name a reference as their return type because a lambda without one would return a
// copy, leaving the caller with a reference to a dead object.
const NamedColor& StyledButton::foregroundColor() const {
    return std::visit(Overloaded{
                          [&](const SecondaryButtonStyle&) -> const NamedColor& {
                              return isHovered_ ? Palette::secondaryHoverButtonColor() : Palette::secondaryButtonColor();
                          },
                          [](const TertiaryButtonStyle&) -> const NamedColor& {
                              return Palette::tertiaryButtonTitleColor();
                          },
                          [](const LinkButtonStyle& link) -> const NamedColor& { return *link.foregroundColor; },
                      },
                      style_);
}

const NamedColor* StyledButton::backgroundColor() const {
    return std::visit(Overloaded{
                          [&](const SecondaryButtonStyle&) {
                              return isHovered_ ? &Palette::secondaryHoverButtonFillColor() : &Palette::backgroundColor();
                          },
                          [&](const TertiaryButtonStyle&) {
                              // Press is tested first because a button held down by the mouse is
                              // normally hovered too.
                              if (isDown()) return &Palette::tertiaryButtonPressedBackgroundColor();
                              return isHovered_ ? &Palette::tertiaryButtonHoverBackgroundColor()
                                                : &Palette::tertiaryButtonBackgroundColor();
                          },
                          [](const LinkButtonStyle&) -> const NamedColor* { return nullptr; },
                      },
                      style_);
}

qreal StyledButton::underlineHeight() const {
    return std::holds_alternative<LinkButtonStyle>(style_) && isHovered_ ? 1 : 0;
}

QMarginsF StyledButton::insets() const {
    if (std::holds_alternative<LinkButtonStyle>(style_)) return {};
    return {kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset};
}

QSizeF StyledButton::labelSize() const {
    const QFontMetricsF metrics(font());
    QSizeF size(metrics.horizontalAdvance(text()), metrics.height());
    if (leadingIcon_) {
        // A 16-wide icon before a 40.2-wide text gives 16 + 8 + 40.2 = 64.2; without text the gap
        // is dropped and the width is 16.
        size.rwidth() += leadingIcon_->iconWidth + (text().isEmpty() ? 0 : kIconSpacing);
        size.setHeight(std::max(size.height(), leadingIcon_->iconHeight));
    }
    return size;
}

QSize StyledButton::sizeHint() const {
    const auto margins = insets();
    const auto label = labelSize();
    // Rounding up keeps a fractional label from being clipped: 64.2 plus two insets of 12 is 88.2,
    // which becomes 89.
    return {static_cast<int>(std::ceil(label.width() + margins.left() + margins.right())),
            static_cast<int>(std::ceil(label.height() + margins.top() + margins.bottom()))};
}

QSize StyledButton::minimumSizeHint() const {
    return sizeHint();
}

void StyledButton::drawLabel(QPainter& painter, const QRectF& area) const {
    const auto size = labelSize();
    QRectF label(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
    if (leadingIcon_) {
        const QSizeF iconSize(leadingIcon_->iconWidth, leadingIcon_->iconHeight);
        // Centred unless a flag below overrides it: in a label 20 high, a 16-high icon starts 2
        // down, with AlignTop 0, with AlignBottom 4.
        qreal top = label.top() + (label.height() - iconSize.height()) / 2;
        if (leadingIcon_->iconAlignment & Qt::AlignTop) top = label.top();
        if (leadingIcon_->iconAlignment & Qt::AlignBottom) top = label.bottom() - iconSize.height();
        if (const auto* image = Palette::imageNamed(leadingIcon_->iconKey.toStdString())) {
            const QRectF iconRect(QPointF(label.left(), top), iconSize);
            // The icons beside a button's title are one-colour marks: they take the title's colour.
            image->iconIn(foregroundColor().resolvedFor(this), iconSize.toSize())
                .paint(&painter, iconRect.toAlignedRect(), Qt::AlignCenter);
        }
        // This stands outside the image test, so when no image is found the text keeps its place
        // and the icon's room stays empty.
        label.setLeft(label.left() + iconSize.width() + kIconSpacing);
    }
    painter.setFont(font());
    painter.setPen(foregroundColor().resolvedFor(this));
    painter.drawText(label, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void StyledButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity applies to all later drawing, so background, border and label fade together.
    if (!isEnabled()) painter.setOpacity(0.38);
    const QRectF frame = rect();
    const auto foreground = foregroundColor().resolvedFor(this);
    std::visit(Overloaded{
                   [&](const SecondaryButtonStyle&) {
                       painter.fillRect(frame, backgroundColor()->resolvedFor(this));
                       // The border is drawn on the frame's edge; half its width would fall outside the widget.
                       const auto half = kBorderWidth / 2;
                       painter.setPen(QPen(foreground, kBorderWidth));
                       painter.setBrush(Qt::NoBrush);
                       painter.drawRoundedRect(frame.adjusted(half, half, -half, -half), kCornerRadius, kCornerRadius);
                   },
                   [&](const TertiaryButtonStyle&) {
                       QPainterPath clip;
                       clip.addRoundedRect(frame, kCornerRadius, kCornerRadius);
                       // fillRect has square corners, so the clip rounds them; it stays in force
                       // for the label and the focus indicator.
                       painter.setClipPath(clip);
                       painter.fillRect(frame, backgroundColor()->resolvedFor(this));
                   },
                   [&](const LinkButtonStyle&) {
                       if (const auto height = underlineHeight(); height > 0) {
                           painter.fillRect(QRectF(frame.left(), frame.bottom() - height, frame.width(), height),
                                            foreground);
                       }
                   },
               },
               style_);
    drawLabel(painter, frame.marginsRemoved(insets()));
    if (hasFocus()) drawFocusIndicator(painter, frame, kCornerRadius, *this);
}

void StyledButton::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StyledButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) {
            setCursor(Qt::PointingHandCursor);
        } else {
            // A disabled button gives up its own cursor and shows its parent's instead.
            unsetCursor();
        }
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace quarnel
