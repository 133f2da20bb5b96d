#include "Authenticator/View/Styles/Spinner.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// Ease-out: the cubic Bézier through (0, 0) and (1, 1) with control points (0, 0) and (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

SpinnerView::SpinnerView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SpinnerView::setValues(qreal outerTrim, qreal rotationAngle) {
    if (outerTrim == outerTrim_ && rotationAngle == rotationAngle_) return;
    outerTrim_ = outerTrim;
    rotationAngle_ = rotationAngle;
    update();
}

QSize SpinnerView::sizeHint() const {
    const int side = static_cast<int>(kRingDiameter) + 2 * kDefaultInset;
    return {side, side};
}

void SpinnerView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();

    // The ring: a circle inset by half its line, so the line ends at the 28-point frame.
    const qreal ringDiameter = kRingDiameter - kRingLineWidth;
    QPen ring(Palette::shapeAltColor().resolvedFor(this), kRingLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    ring.setMiterLimit(10);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ringDiameter / 2, ringDiameter / 2);

    // The arc, from the trim to the end of a circle that starts at three o'clock and runs clockwise, turned
    // clockwise by the angle. Qt counts angles anticlockwise, in sixteenths of a degree.
    const qreal trim = std::clamp(outerTrim_, 0.0, 1.0);
    const qreal sweep = 360.0 * (1.0 - trim);
    if (sweep <= 0) return;
    QPen arc(Palette::shapeColor().resolvedFor(this), kArcLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arc.setMiterLimit(10);
    painter.setPen(arc);
    const QRectF arcFrame(centre - QPointF(kArcDiameter / 2, kArcDiameter / 2), QSizeF(kArcDiameter, kArcDiameter));
    const qreal start = 360.0 * trim + rotationAngle_;
    if (sweep >= 360) {
        painter.drawEllipse(arcFrame);
    } else {
        painter.drawArc(arcFrame, qRound(-start * 16), qRound(-sweep * 16));
    }
}

InProgressView::InProgressView(bool isAnimating, QWidget* parent)
    : QWidget(parent), spinner_(new SpinnerView(this)), isAnimating_(isAnimating) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner_);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(kCycleMilliseconds);
    animation_.setLoopCount(kCycles);
    animation_.setEasingCurve(easeOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const auto progress = value.toReal();
        currentOuterTrim_ = progress;
        currentAngle_ = 360.0 * progress;
        showValues();
    });
    showValues();
}

void InProgressView::setAnimating(bool animating) {
    if (animating == isAnimating_) return;
    isAnimating_ = animating;
    if (!isAnimating_ && animation_.state() == QAbstractAnimation::Running) {
        // The values were set to their end when the animation began; without it they are there at once.
        animation_.stop();
        currentOuterTrim_ = 1;
        currentAngle_ = 360;
    }
    startIfDue();
    showValues();
}

void InProgressView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startIfDue();
}

void InProgressView::startIfDue() {
    if (!isAnimating_ || started_ || !isVisible()) return;
    started_ = true;
    animation_.start();
}

void InProgressView::showValues() {
    if (isAnimating_) {
        spinner_->setValues(currentOuterTrim_, currentAngle_);
    } else {
        spinner_->setValues(0, 0);
    }
}

}  // namespace quarnel
