#pragma once

#include <QPointer>
#include <QWidget>

#include "Authenticator/View/Controls/ButtonCell.h"
#include "Authenticator/View/Kit/NSButtonWithImageSpacing.h"

namespace quarnel {

class NamedColor;

// Buttons whose title takes a palette colour: "PrimaryButtonColor" (CustomColorButton) or "WarningTextColor"
// (CustomCheckMarkButton) once their interface file is read.
class CustomColorButton : public CellButton {
    Q_OBJECT
public:
    using CellButton::CellButton;
    // The title in the colour, centred, in the button's font.
    void applyTitleColor(const NamedColor& color);
    void awakeFromNib() override;
};

class CustomCheckMarkButton : public CellButton {
    Q_OBJECT
public:
    using CellButton::CellButton;
    void applyTitleColor(const NamedColor& color);
    void awakeFromNib() override;
};

// A plain button for interface files that want a cancel button without a bezel of its own.
class BorderlessCancelButton : public CellButton {
    Q_OBJECT
public:
    using CellButton::CellButton;
};

// Shows the pointing hand over itself.
class HandShapeButton : public CellButton {
    Q_OBJECT
public:
    explicit HandShapeButton(QWidget* parent = nullptr);
};

class HandCursorView : public QWidget {
    Q_OBJECT
public:
    explicit HandCursorView(QWidget* parent = nullptr);
};

// A button that grows its natural size by its margins (each added once) and, while `buttonDisabled`, lets every
// click through to whatever lies behind it.
class DynamicButton : public CellButton {
    Q_OBJECT
    Q_PROPERTY(qreal horizontalMargin MEMBER horizontalMargin)
    Q_PROPERTY(qreal verticalMargin MEMBER verticalMargin)
    Q_PROPERTY(bool buttonDisabled READ buttonDisabled WRITE setButtonDisabled)

public:
    explicit DynamicButton(QWidget* parent = nullptr);

    qreal horizontalMargin = 30;
    qreal verticalMargin = 20;
    bool buttonDisabled() const { return buttonDisabled_; }
    void setButtonDisabled(bool disabled);

    QSize sizeHint() const override;

private:
    bool buttonDisabled_ = true;
};

// A framed button with margins that changes its colours as the pointer enters and leaves it.
class CustomMarginButton : public CellButton {
    Q_OBJECT
    Q_PROPERTY(qreal horizontalMargin MEMBER horizontalMargin)
    Q_PROPERTY(qreal verticalMargin MEMBER verticalMargin)

public:
    explicit CustomMarginButton(QWidget* parent = nullptr);

    qreal horizontalMargin = 30;
    qreal verticalMargin = 20;
    const NamedColor* buttonColor;
    const NamedColor* cellColor;

    // The layer's background, border and corner and the title colour from buttonColor and cellColor.
    void applyColors();
    void awakeFromNib() override;
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copyColorsToLayer();
};

// A button of a fixed width and its natural height plus a margin.
class WideNextButton : public CellButton {
    Q_OBJECT
    Q_PROPERTY(qreal expandedWidth MEMBER expandedWidth)
    Q_PROPERTY(qreal verticalMargin MEMBER verticalMargin)

public:
    using CellButton::CellButton;

    qreal expandedWidth = 310;
    qreal verticalMargin = 20;

    QSize sizeHint() const override;
};

// A button with image spacing that paints a background of its own from its layer (made when its interface file is
// read, corner radius 3) and reports the pointer over it again whenever its size changes.
class LayerBackedImageSpacingButton : public NSButtonWithImageSpacing, public NibAwakable {
    Q_OBJECT
    Q_PROPERTY(QString backgroundColorOnHover READ hoverColorName WRITE setHoverColorName)

public:
    using NSButtonWithImageSpacing::NSButtonWithImageSpacing;

    // None: the background is cleared while hovered.
    const NamedColor* backgroundColorOnHover = nullptr;
    const std::optional<Layer>& layer() const { return layer_; }

protected:
    // Makes the layer, then reports whether the pointer is over the button.
    void makeLayer();
    void setLayerBackground(const NamedColor* color);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString hoverColorName() const;
    void setHoverColorName(const QString& name);

    std::optional<Layer> layer_;
};

// A button with a background of its own while pressed and while hovered (none when not given: the background
// is cleared). Colours are palette names an interface file may set.
class NavigationButton : public LayerBackedImageSpacingButton {
    Q_OBJECT
    Q_PROPERTY(QString backgroundColorWhilePressed READ pressedColorName WRITE setPressedColorName)

public:
    using LayerBackedImageSpacingButton::LayerBackedImageSpacingButton;

    // Kept for the interface files; not drawn.
    const double badgeRadius = 7;
    QPointer<QWidget> badgeView;
    const NamedColor* backgroundColorWhilePressed = nullptr;
    bool isHovered() const { return isHovered_; }

    // The layer's background from the pressed and hover state.
    void updateBackground();

    void awakeFromNib() override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString pressedColorName() const;
    void setPressedColorName(const QString& name);

    bool isHovered_ = false;
};

// A borderless button that takes a background while hovered.
class BorderlessBackgroundButton : public LayerBackedImageSpacingButton {
    Q_OBJECT

public:
    explicit BorderlessBackgroundButton(QWidget* parent = nullptr);

    void awakeFromNib() override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace quarnel
