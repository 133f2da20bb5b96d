/*
 * Draws a border, a focus ring and an optional glow around the text widget placed inside it. The
 * border and glow settings live in the layer made by awakeFromNib, and calls that change them
 * before that are ignored. Border and ring are painted in paintEvent, while the glow is a Qt
 * graphics effect that updateShadow keeps in step with the layer.
 */
#include "Authenticator/View/Controls/CustomFocusRingScrollView.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

CustomFocusRingScrollView::CustomFocusRingScrollView(QWidget* parent) : QWidget(parent) {
    // Room for the widest border (3) around the text.
    setContentsMargins(3, 3, 3, 3);
    // The ring follows the focus of the text inside.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        // Both widgets are checked so the ring appears when focus comes in and is erased when it
        // goes. Either may be null when the application gains or loses focus; isAncestorOf is
        // false for null.
        if (isAncestorOf(before) || isAncestorOf(now)) update();
    });
}

void CustomFocusRingScrollView::setFocusRingType(FocusRingType type) {
    focusRingType_ = type;
    update();
}

void CustomFocusRingScrollView::awakeFromNib() {
    layer_.emplace();
    layer_->borderWidth = 1;
    layer_->borderColor = &systemLightGrayColor();
    layer_->cornerRadius = 4;
    update();
}

void CustomFocusRingScrollView::setBorder(const NamedColor& color, qreal width, qreal cornerRadius) {
    if (!layer_) return;
    layer_->borderColor = &color;
    layer_->borderWidth = width;
    layer_->cornerRadius = cornerRadius;
    update();
}

void CustomFocusRingScrollView::applyErrorShadow() {
    if (!layer_) return;
    layer_->shadowColor = &Palette::textInputLimitsRed();
    layer_->shadowRadius = 4;
    layer_->shadowOpacity = 1;
    layer_->shadowOffset = {0, 0};
    layer_->masksToBounds = false;
    updateShadow();
}

// The shadow values stay in the layer, so a glow hidden by clipping comes back when clipping is
// turned off.
void CustomFocusRingScrollView::setMasksToBounds(bool masks) {
    if (!layer_) return;
    layer_->masksToBounds = masks;
    updateShadow();
}

void CustomFocusRingScrollView::updateShadow() {
    const bool shows = layer_ && layer_->showsShadow();
    if (!shows) {
        // The effect is switched off, not removed, so the next glow can use it again.
        if (shadow_) shadow_->setEnabled(false);
        return;
    }
    if (!shadow_) {
        shadow_ = new QGraphicsDropShadowEffect(this);
        // The widget takes ownership of the effect; shadow_ is a QPointer and becomes null if the
        // effect is deleted.
        setGraphicsEffect(shadow_);
    }
    // shadowColor cannot be null here, because showsShadow has already required it.
    auto color = layer_->shadowColor->resolvedFor(this);
    color.setAlphaF(static_cast<float>(layer_->shadowOpacity));
    shadow_->setColor(color);
    shadow_->setBlurRadius(layer_->shadowRadius);
    shadow_->setOffset(layer_->shadowOffset);
    shadow_->setEnabled(true);
}

QColor CustomFocusRingScrollView::focusRingColor() const {
    return showRing ? Palette::selectRingColor().resolvedFor(this) : QColor(Qt::transparent);
}

bool CustomFocusRingScrollView::drawsFocusRing() const {
    const auto* focused = QApplication::focusWidget();
    // isAncestorOf is false for the widget itself, so focus on the frame is compared separately.
    return focusRingType_ != FocusRingType::none && focused && (focused == this || isAncestorOf(focused));
}

void CustomFocusRingScrollView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRectF bounds = rect();
    if (layer_) {
        // Painting order matters: the border covers the background's edge, and the ring goes over
        // both.
        layer_->paintBackground(painter, bounds, *this);
        layer_->paintBorder(painter, bounds, *this);
    }
    if (drawsFocusRing()) drawFocusIndicator(painter, bounds, 4, *this);
}

void CustomFocusRingScrollView::changeEvent(QEvent* event) {
    // The glow's colour follows the scheme.
    if (event->type() == QEvent::PaletteChange) updateShadow();
    QWidget::changeEvent(event);
}

}  // namespace quarnel
