#pragma once

#include <QPushButton>

#include <functional>

#include "Authenticator/View/Kit/HoverButtonCell.h"

namespace quarnel {

class NamedColor;

// The push button of the screens. It changes its background, title colour and underline as the pointer enters,
// leaves, presses and releases it, sends clicked() only when the mouse is released while it is hovered, can
// show a badge over its image and sizes itself from paddings or a fixed width. Keyboard focus (Tab) and
// activation (Space) are Qt's. Disabled, it paints at 38 % opacity, takes no press and shows the arrow, while
// isHovered and onHover still follow the pointer. Main thread only.
class HoverButton : public QPushButton {
    Q_OBJECT
    // What an interface file may set; colours by their palette names.
    Q_PROPERTY(qreal bezelWidth READ bezelWidth WRITE setBezelWidth)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(qreal fixedWidth READ fixedWidth WRITE setFixedWidth)
    Q_PROPERTY(qreal horizontalPadding READ horizontalPadding WRITE setHorizontalPadding)
    Q_PROPERTY(qreal verticalPadding READ verticalPadding WRITE setVerticalPadding)
    Q_PROPERTY(qreal imageHorizontalPadding READ imageHorizontalPadding WRITE setImageHorizontalPadding)
    Q_PROPERTY(qreal imageVerticalPadding READ imageVerticalPadding WRITE setImageVerticalPadding)
    Q_PROPERTY(QString backgroundColor READ backgroundColorName WRITE setBackgroundColorName)
    Q_PROPERTY(QString hoverBackgroundColor READ hoverBackgroundColorName WRITE setHoverBackgroundColorName)
    Q_PROPERTY(QString pressedBackgroundColor READ pressedBackgroundColorName WRITE setPressedBackgroundColorName)
    Q_PROPERTY(QString titleColor READ titleColorName WRITE setTitleColorName)
    Q_PROPERTY(QString hoverTitleColor READ hoverTitleColorName WRITE setHoverTitleColorName)
    Q_PROPERTY(QString pressedTitleColor READ pressedTitleColorName WRITE setPressedTitleColorName)
    Q_PROPERTY(QString badgeColor READ badgeColorName WRITE setBadgeColorName)
    Q_PROPERTY(bool isBadgeHidden READ isBadgeHidden WRITE setBadgeHidden)

public:
    explicit HoverButton(QWidget* parent = nullptr);

    bool isHovered() const { return isHovered_; }
    qreal bezelWidth() const { return bezelWidth_; }
    void setBezelWidth(qreal width);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    // 0 or less: no fixed width.
    qreal fixedWidth() const { return fixedWidth_; }
    void setFixedWidth(qreal width);
    qreal horizontalPadding() const { return horizontalPadding_; }
    void setHorizontalPadding(qreal padding);
    qreal verticalPadding() const { return verticalPadding_; }
    void setVerticalPadding(qreal padding);
    qreal imageHorizontalPadding() const { return cell_.imageHorizontalPadding; }
    void setImageHorizontalPadding(qreal padding);
    qreal imageVerticalPadding() const { return cell_.imageVerticalPadding; }
    void setImageVerticalPadding(qreal padding);

    const NamedColor& backgroundColor() const { return *backgroundColor_; }
    void setBackgroundColor(const NamedColor& color);
    const NamedColor& hoverBackgroundColor() const { return *hoverBackgroundColor_; }
    void setHoverBackgroundColor(const NamedColor& color) { hoverBackgroundColor_ = &color; }
    const NamedColor& pressedBackgroundColor() const { return *pressedBackgroundColor_; }
    void setPressedBackgroundColor(const NamedColor& color) { pressedBackgroundColor_ = &color; }
    const NamedColor& titleColor() const { return *titleColor_; }
    void setTitleColor(const NamedColor& color);
    const NamedColor& hoverTitleColor() const { return *hoverTitleColor_; }
    void setHoverTitleColor(const NamedColor& color) { hoverTitleColor_ = &color; }
    const NamedColor& pressedTitleColor() const { return *pressedTitleColor_; }
    void setPressedTitleColor(const NamedColor& color) { pressedTitleColor_ = &color; }
    UnderlineStyle titleUnderlineStyle() const { return titleUnderlineStyle_; }
    void setTitleUnderlineStyle(UnderlineStyle style) { titleUnderlineStyle_ = style; }
    UnderlineStyle hoverTitleUnderlineStyle() const { return hoverTitleUnderlineStyle_; }
    void setHoverTitleUnderlineStyle(UnderlineStyle style) { hoverTitleUnderlineStyle_ = style; }
    UnderlineStyle pressedTitleUnderlineStyle() const { return pressedTitleUnderlineStyle_; }
    void setPressedTitleUnderlineStyle(UnderlineStyle style) { pressedTitleUnderlineStyle_ = style; }
    const NamedColor& badgeColor() const { return *cell_.badgeColor; }
    void setBadgeColor(const NamedColor& color);
    bool isBadgeHidden() const { return cell_.isBadgeHidden; }
    void setBadgeHidden(bool hidden);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);
    // A one-colour image (a mark such as an arrow or a gear) drawn in this colour of the scheme; none draws the
    // image in its own colours.
    const NamedColor* imageTint() const { return imageTint_; }
    void setImageTint(const NamedColor* color);

    // Told true when the pointer enters and false when it leaves, also while disabled.
    std::function<void(bool)> onHover;

    // The values the cell draws with now.
    const HoverButtonCell& cell() const { return cell_; }

    // The looks in one call (see HoverButtonStyles.cpp); each call writes the same values, so twice is once.
    void applyPrimaryStyle();
    void applySecondaryStyle();
    void applyTertiaryStyle();
    void applyDangerStyle();
    void applyLinkStyle();
    void applyIconStyle();
    // Every back button's look: tertiary, the back arrow and the text "back".
    void setupBackButton();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The size of the content alone (title, image), before paddings.
    virtual QSize naturalSize() const;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Look {
        const NamedColor* background;
        const NamedColor* title;
        UnderlineStyle underline;
    };
    void apply(const Look& look);
    Look normalLook() const { return {backgroundColor_, titleColor_, titleUnderlineStyle_}; }
    void updateCursor();

    QString backgroundColorName() const;
    void setBackgroundColorName(const QString& name);
    QString hoverBackgroundColorName() const;
    void setHoverBackgroundColorName(const QString& name);
    QString pressedBackgroundColorName() const;
    void setPressedBackgroundColorName(const QString& name);
    QString titleColorName() const;
    void setTitleColorName(const QString& name);
    QString hoverTitleColorName() const;
    void setHoverTitleColorName(const QString& name);
    QString pressedTitleColorName() const;
    void setPressedTitleColorName(const QString& name);
    QString badgeColorName() const;
    void setBadgeColorName(const QString& name);

    HoverButtonCell cell_;
    bool isHovered_ = false;
    qreal bezelWidth_ = 0;
    qreal cornerRadius_ = 4;
    qreal fixedWidth_ = 0;
    qreal horizontalPadding_ = 0;
    qreal verticalPadding_ = 0;
    const NamedColor* backgroundColor_;
    const NamedColor* hoverBackgroundColor_;
    const NamedColor* pressedBackgroundColor_;
    const NamedColor* titleColor_;
    const NamedColor* hoverTitleColor_;
    const NamedColor* pressedTitleColor_;
    UnderlineStyle titleUnderlineStyle_ = UnderlineStyle::none;
    UnderlineStyle hoverTitleUnderlineStyle_ = UnderlineStyle::none;
    UnderlineStyle pressedTitleUnderlineStyle_ = UnderlineStyle::none;
    ImagePosition imagePosition_ = ImagePosition::noImage;
    const NamedColor* imageTint_ = nullptr;
};

}  // namespace quarnel
