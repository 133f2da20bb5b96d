/*
 * Paints an icon rotated by an angle that an endless animation supplies: each tick stores the
 * angle and asks for a repaint. The image is kept as a pointer, so whatever is passed to setImage
 * must outlive the widget or its replacement.
 */
#include "Authenticator/View/Kit/SpinnerImageView.h"

#include <QPainter>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

SpinnerImageView::SpinnerImageView(QWidget* parent) : QWidget(parent), image_(&Palette::spinner()) {
    animation_.setStartValue(0.0);
    animation_.setEndValue(360.0);
    animation_.setDuration(kTurnMilliseconds);
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

void SpinnerImageView::setImage(const NamedImage& image) {
    image_ = &image;
    update();
}

void SpinnerImageView::setAnimating(bool animating) {
    if (animating == isAnimating()) return;
    if (animating) {
        animation_.start();
    } else {
        animation_.stop();
        // Stopping leaves the last angle in place, so it is set back by hand.
        angle_ = 0;
        update();
    }
}

void SpinnerImageView::paintEvent(QPaintEvent*) {
    const auto side = std::min(width(), height());
    if (side <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    // The origin is now the widget's centre: at 30 by 24, side is 24 and the square runs from -12,
    // so it turns about its middle.
    const QRect target(-side / 2, -side / 2, side, side);
    image_->icon().paint(&painter, target);
}

}  // namespace quarnel
