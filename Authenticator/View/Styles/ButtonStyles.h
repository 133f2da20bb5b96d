#pragma once

#include <QAbstractButton>

#include <optional>
#include <variant>

#include "Authenticator/View/Styles/TextStyles.h"

namespace quarnel {

class NamedColor;

// The looks of the declarative screens' buttons. Hover and press are the button's own state (StyledButton).

// Outlined: "SecondaryButtonColor" text and border on "BackgroundColor"; hovered, "SecondaryHoverButtonColor" on
// "SecondaryHoverButtonFillColor".
struct SecondaryButtonStyle {};

// Filled, rounded: "TertiaryButtonTitleColor" text on the tertiary background, hovered or pressed (pressed wins).
struct TertiaryButtonStyle {};

// A text in foregroundColor, underlined by one pixel while the pointer is over it.
struct LinkButtonStyle {
    const NamedColor* foregroundColor;
};

using ButtonStyle = std::variant<SecondaryButtonStyle, TertiaryButtonStyle, LinkButtonStyle>;

// The instances the screens share.
struct ButtonStyles {
    static const ButtonStyle& secondary();
    static const ButtonStyle& tertiary();
    // In "HyperlinkButtonTitleColor".
    static const ButtonStyle& link();
};

// A push button painted in one of the styles. Its label is its text in the system font of size 16, after an
// optional image (setLeadingIcon). The pointer turns into a pointing hand over it while it is enabled; the
// cursor belongs to this widget alone, so nothing is left behind when the button goes away under the pointer.
// Keyboard focus (Tab, with a ring) and activation are Qt's. Main thread only.
class StyledButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kLabelSize = 16;
    static constexpr qreal kCornerRadius = 4;
    static constexpr qreal kBorderWidth = 1.5;
    static constexpr qreal kVerticalInset = 8;
    static constexpr qreal kHorizontalInset = 12;
    static constexpr int kIconSpacing = 8;

    explicit StyledButton(ButtonStyle style, QWidget* parent = nullptr);
    StyledButton(ButtonStyle style, const QString& text, QWidget* parent = nullptr);

    const ButtonStyle& style() const { return style_; }
    bool isHovered() const { return isHovered_; }
    void setLeadingIcon(std::optional<TextIconModifier> icon);

    // What the button paints with in its present state: the label's colour, the background (none for a link)
    // and the height of the underline (0 when there is none).
    const NamedColor& foregroundColor() const;
    const NamedColor* backgroundColor() const;
    qreal underlineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QMarginsF insets() const;
    QSizeF labelSize() const;
    void drawLabel(QPainter& painter, const QRectF& area) const;

    ButtonStyle style_;
    std::optional<TextIconModifier> leadingIcon_;
    bool isHovered_ = false;
};

}  // namespace quarnel
