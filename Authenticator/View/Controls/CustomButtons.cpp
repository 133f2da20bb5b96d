/*
 * Sets the sizes, cursors, title colours and backgrounds that set these buttons apart from their
 * base classes. Colours travel as pointers to palette entries: pointer events pick an entry, it is
 * stored in the button's layer, and painting resolves it for the widget. The layer-backed buttons
 * get their layer in awakeFromNib, and until then their background calls do nothing.
 * CustomMarginButton instead keeps its two current colours itself and copies them into the layer
 * again at each paint.
 */
#include "Authenticator/View/Controls/CustomButtons.h"

#include <QMouseEvent>
#include <QPainter>

#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// No colour reads as an empty name, which colorNamed turns back into null, so a property that is
// read and written back keeps its meaning.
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
    // Applied after the base class has awoken, so this colour has the last word over a title
    // colour set there.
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
    // buttonDisabled_ starts as true, so the attribute is set here to match; a new button passes
    // clicks through until setButtonDisabled(false).
    setAttribute(Qt::WA_TransparentForMouseEvents, buttonDisabled_);
}

void DynamicButton::setButtonDisabled(bool disabled) {
    buttonDisabled_ = disabled;
    // Qt's hit testing passes over a widget that is transparent for the mouse, to whatever lies behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, disabled);
}

// With the default margins of 30 and 20, a natural size of 80 by 20 becomes 110 by 40.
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
    // This also runs inside paintEvent, so the setter is called only on a real change; a setter
    // that asks for a repaint would otherwise keep the button painting endlessly. The comparison
    // is between palette entries, not resolved colours.
    if (titleColor() != buttonColor) setTitleColor(buttonColor);
}

void CustomMarginButton::applyColors() {
    copyColorsToLayer();
    update();
}

void CustomMarginButton::awakeFromNib() {
    CellButton::awakeFromNib();
    // The layer is requested before the colours are applied, because copyColorsToLayer leaves out
    // background and border when mutableLayer gives null.
    setWantsLayer();
    applyColors();
}

QSize CustomMarginButton::sizeHint() const {
    const auto natural = CellButton::sizeHint();
    return {qRound(natural.width() + horizontalMargin), qRound(natural.height() + verticalMargin)};
}

// Both pointers change before applyColors, so fill, border and title switch together in one
// repaint.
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

// buttonColor and cellColor are public, so a value assigned directly shows at the next paint even
// without a call to applyColors.
void CustomMarginButton::paintEvent(QPaintEvent* event) {
    // The colours are put back on every drawing, whatever changed the layer since.
    copyColorsToLayer();
    CellButton::paintEvent(event);
}

// The natural width is ignored: with the defaults, a button of natural height 20 asks for 310 by
// 40 however long its title is.
QSize WideNextButton::sizeHint() const {
    return {qRound(expandedWidth), qRound(CellButton::sizeHint().height() + verticalMargin)};
}

void LayerBackedImageSpacingButton::makeLayer() {
    // emplace replaces an existing layer, so a background set earlier is lost.
    layer_.emplace();
    layer_->cornerRadius = 3;
    // Reported last, because setLayerBackground drops any colour that arrives while there is no
    // layer.
    reportPointerPosition(*this);
}

// A null colour clears the background, since Layer::paintBackground then fills nothing.
void LayerBackedImageSpacingButton::setLayerBackground(const NamedColor* color) {
    if (!layer_) return;
    layer_->backgroundColor = color;
    update();
}

void LayerBackedImageSpacingButton::paintEvent(QPaintEvent* event) {
    if (layer_) {
        // The painter lives only in this block: it must end before the base class paints, as a
        // widget takes one active painter at a time. The base then draws title and image over the
        // background.
        QPainter painter(this);
        layer_->paintBackground(painter, rect(), *this);
    }
    NSButtonWithImageSpacing::paintEvent(event);
}

void LayerBackedImageSpacingButton::resizeEvent(QResizeEvent* event) {
    NSButtonWithImageSpacing::resizeEvent(event);
    // A resize can move the button's edge across a resting pointer without any mouse movement.
    if (layer_) reportPointerPosition(*this);
}

QString LayerBackedImageSpacingButton::hoverColorName() const { return nameOf(backgroundColorOnHover); }
// Only stores the entry; the layer takes it when a later enter event or updateBackground passes it
// on.
void LayerBackedImageSpacingButton::setHoverColorName(const QString& name) { backgroundColorOnHover = colorNamed(name); }

void NavigationButton::awakeFromNib() {
    makeLayer();
}

// Pressed wins over hovered. A pressed button without a pressed colour gets no background at all;
// it does not fall back to the hover colour.
void NavigationButton::updateBackground() {
    if (isDown()) {
        setLayerBackground(backgroundColorWhilePressed);
    } else if (isHovered_) {
        setLayerBackground(backgroundColorOnHover);
    } else {
        setLayerBackground(nullptr);
    }
}

void NavigationButton::enterEvent(QEnterEvent* event) {
    // The flag must change before updateBackground, which reads it.
    isHovered_ = true;
    updateBackground();
    LayerBackedImageSpacingButton::enterEvent(event);
}

void NavigationButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    updateBackground();
    LayerBackedImageSpacingButton::leaveEvent(event);
}

void NavigationButton::mousePressEvent(QMouseEvent* event) {
    // The base class goes first because it changes isDown, which updateBackground reads; in the
    // other order the background would show the state before the press.
    LayerBackedImageSpacingButton::mousePressEvent(event);
    updateBackground();
}

void NavigationButton::mouseReleaseEvent(QMouseEvent* event) {
    // As with the press, isDown must be settled first; the background then returns to the hover
    // colour or to none, depending on isHovered_.
    LayerBackedImageSpacingButton::mouseReleaseEvent(event);
    updateBackground();
}

QString NavigationButton::pressedColorName() const { return nameOf(backgroundColorWhilePressed); }
void NavigationButton::setPressedColorName(const QString& name) { backgroundColorWhilePressed = colorNamed(name); }

BorderlessBackgroundButton::BorderlessBackgroundButton(QWidget* parent) : LayerBackedImageSpacingButton(parent) {
    setFlat(true);
}

void BorderlessBackgroundButton::awakeFromNib() {
    // The content tint: title and image in "SecondaryButtonColor".
    auto colors = palette();
    colors.setColor(QPalette::ButtonText, Palette::secondaryButtonColor().resolvedFor(this));
    setPalette(colors);
    makeLayer();
}

// Pressing has no colour of its own here, so the hover background stays until the pointer leaves.
void BorderlessBackgroundButton::enterEvent(QEnterEvent* event) {
    setLayerBackground(backgroundColorOnHover);
    LayerBackedImageSpacingButton::enterEvent(event);
}

void BorderlessBackgroundButton::leaveEvent(QEvent* event) {
    setLayerBackground(nullptr);
    LayerBackedImageSpacingButton::leaveEvent(event);
}

}  // namespace quarnel
