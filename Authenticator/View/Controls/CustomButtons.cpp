#include "Authenticator/View/Controls/CustomButtons.h"

#include <QMouseEvent>
#include <QPainter>

#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

QString nameOf(const NamedColor* color) {
    return color ? color->name() : QString();
}

// An unknown or empty name sets none.
const NamedColor* colorNamed(const QString& name) {
    return Palette::colorNamed(name.toStdString());
}

}  // namespace

void CustomColorButton::applyTitleColor(const NamedColor& color) {
    setTitleColor(&color);
}

void CustomColorButton::awakeFromNib() {
    CellButton::awakeFromNib();
    applyTitleColor(Palette::primaryButtonColor());
}

void CustomCheckMarkButton::applyTitleColor(const NamedColor& color) {
    setTitleColor(&color);
}

void CustomCheckMarkButton::awakeFromNib() {
    CellButton::awakeFromNib();
    applyTitleColor(Palette::warningTextColor());
}

HandShapeButton::HandShapeButton(QWidget* parent) : CellButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

HandCursorView::HandCursorView(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

DynamicButton::DynamicButton(QWidget* parent) : CellButton(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents, buttonDisabled_);
}

void DynamicButton::setButtonDisabled(bool disabled) {
    buttonDisabled_ = disabled;
    // Qt's hit testing passes over a widget that is transparent for the mouse, to whatever lies behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, disabled);
}

QSize DynamicButton::sizeHint() const {
    const auto natural = CellButton::sizeHint();
    return {qRound(natural.width() + horizontalMargin), qRound(natural.height() + verticalMargin)};
}

CustomMarginButton::CustomMarginButton(QWidget* parent)
    : CellButton(parent), buttonColor(&Palette::secondaryButtonColor()), cellColor(&Palette::backgroundColor()) {}

void CustomMarginButton::copyColorsToLayer() {
    if (auto* layer = mutableLayer()) {
        layer->backgroundColor = cellColor;
        layer->borderColor = buttonColor;
        layer->borderWidth = 1;
        layer->cornerRadius = 4;
    }
    if (titleColor() != buttonColor) setTitleColor(buttonColor);
}

void CustomMarginButton::applyColors() {
    copyColorsToLayer();
    update();
}

void CustomMarginButton::awakeFromNib() {
    CellButton::awakeFromNib();
    setWantsLayer();
    applyColors();
}

QSize CustomMarginButton::sizeHint() const {
    const auto natural = CellButton::sizeHint();
    return {qRound(natural.width() + horizontalMargin), qRound(natural.height() + verticalMargin)};
}

void CustomMarginButton::enterEvent(QEnterEvent* event) {
    buttonColor = &Palette::secondaryHoverButtonColor();
    cellColor = &Palette::secondaryHoverButtonFillColor();
    applyColors();
    CellButton::enterEvent(event);
}

void CustomMarginButton::leaveEvent(QEvent* event) {
    buttonColor = &Palette::secondaryButtonColor();
    cellColor = &Palette::backgroundColor();
    applyColors();
    CellButton::leaveEvent(event);
}

void CustomMarginButton::paintEvent(QPaintEvent* event) {
    // The colours are put back on every drawing, whatever changed the layer since.
    copyColorsToLayer();
    CellButton::paintEvent(event);
}

QSize WideNextButton::sizeHint() const {
    return {qRound(expandedWidth), qRound(CellButton::sizeHint().height() + verticalMargin)};
}

NavigationButton::NavigationButton(QWidget* parent) : NSButtonWithImageSpacing(parent) {}

void NavigationButton::awakeFromNib() {
    layer_.emplace();
    layer_->cornerRadius = 3;
    reportPointerPosition(*this);
}

void NavigationButton::updateBackground() {
    if (!layer_) return;
    if (isDown()) {
        layer_->backgroundColor = backgroundColorWhilePressed;
    } else if (isHovered_) {
        layer_->backgroundColor = backgroundColorOnHover;
    } else {
        layer_->backgroundColor = nullptr;
    }
    update();
}

void NavigationButton::paintEvent(QPaintEvent* event) {
    if (layer_) {
        QPainter painter(this);
        layer_->paintBackground(painter, rect(), *this);
    }
    NSButtonWithImageSpacing::paintEvent(event);
}

void NavigationButton::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    updateBackground();
    NSButtonWithImageSpacing::enterEvent(event);
}

void NavigationButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    updateBackground();
    NSButtonWithImageSpacing::leaveEvent(event);
}

void NavigationButton::mousePressEvent(QMouseEvent* event) {
    NSButtonWithImageSpacing::mousePressEvent(event);
    updateBackground();
}

void NavigationButton::mouseReleaseEvent(QMouseEvent* event) {
    NSButtonWithImageSpacing::mouseReleaseEvent(event);
    updateBackground();
}

void NavigationButton::resizeEvent(QResizeEvent* event) {
    NSButtonWithImageSpacing::resizeEvent(event);
    if (layer_) reportPointerPosition(*this);
}

QString NavigationButton::pressedColorName() const { return nameOf(backgroundColorWhilePressed); }
void NavigationButton::setPressedColorName(const QString& name) { backgroundColorWhilePressed = colorNamed(name); }
QString NavigationButton::hoverColorName() const { return nameOf(backgroundColorOnHover); }
void NavigationButton::setHoverColorName(const QString& name) { backgroundColorOnHover = colorNamed(name); }

BorderlessBackgroundButton::BorderlessBackgroundButton(QWidget* parent) : NSButtonWithImageSpacing(parent) {
    setFlat(true);
}

void BorderlessBackgroundButton::awakeFromNib() {
    layer_.emplace();
    layer_->cornerRadius = 3;
    // The content tint: title and image in "SecondaryButtonColor".
    auto colors = palette();
    colors.setColor(QPalette::ButtonText, Palette::secondaryButtonColor().resolvedFor(this));
    setPalette(colors);
    reportPointerPosition(*this);
}

void BorderlessBackgroundButton::paintEvent(QPaintEvent* event) {
    if (layer_) {
        QPainter painter(this);
        layer_->paintBackground(painter, rect(), *this);
    }
    NSButtonWithImageSpacing::paintEvent(event);
}

void BorderlessBackgroundButton::enterEvent(QEnterEvent* event) {
    if (layer_) layer_->backgroundColor = backgroundColorOnHover;
    update();
    NSButtonWithImageSpacing::enterEvent(event);
}

void BorderlessBackgroundButton::leaveEvent(QEvent* event) {
    if (layer_) layer_->backgroundColor = nullptr;
    update();
    NSButtonWithImageSpacing::leaveEvent(event);
}

void BorderlessBackgroundButton::resizeEvent(QResizeEvent* event) {
    NSButtonWithImageSpacing::resizeEvent(event);
    if (layer_) reportPointerPosition(*this);
}

QString BorderlessBackgroundButton::hoverColorName() const { return nameOf(backgroundColorOnHover); }
void BorderlessBackgroundButton::setHoverColorName(const QString& name) { backgroundColorOnHover = colorNamed(name); }

}  // namespace quarnel
