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

// A button with a background of its own while pressed and while hovered (none when not given: the background
// is cleared). Colours are palette names an interface file may set.
class NavigationButton : public NSButtonWithImageSpacing, public NibAwakable {
    Q_OBJECT
    Q_PROPERTY(QString backgroundColorWhilePressed READ pressedColorName WRITE setPressedColorName)
    Q_PROPERTY(QString backgroundColorOnHover READ hoverColorName WRITE setHoverColorName)

public:
    explicit NavigationButton(QWidget* parent = nullptr);

    // Kept for the interface files; not drawn.
    const double badgeRadius = 7;
    QPointer<QWidget> badgeView;
    const NamedColor* backgroundColorWhilePressed = nullptr;
    const NamedColor* backgroundColorOnHover = nullptr;
    bool isHovered() const { return isHovered_; }

    // The layer's background from the pressed and hover state.
    void updateBackground();
    const std::optional<Layer>& layer() const { return layer_; }

    void awakeFromNib() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString pressedColorName() const;
    void setPressedColorName(const QString& name);
    QString hoverColorName() const;
    void setHoverColorName(const QString& name);

    bool isHovered_ = false;
    std::optional<Layer> layer_;
};

// A borderless button that takes a background while hovered.
class BorderlessBackgroundButton : public NSButtonWithImageSpacing, public NibAwakable {
    Q_OBJECT
    Q_PROPERTY(QString backgroundColorOnHover READ hoverColorName WRITE setHoverColorName)

public:
    explicit BorderlessBackgroundButton(QWidget* parent = nullptr);

    const NamedColor* backgroundColorOnHover = nullptr;
    const std::optional<Layer>& layer() const { return layer_; }

    void awakeFromNib() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString hoverColorName() const;
    void setHoverColorName(const QString& name);

    std::optional<Layer> layer_;
};

}  // namespace quarnel
