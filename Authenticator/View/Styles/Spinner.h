#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace quarnel {

// Draws the spinner for a trim and an angle: a ring of 28 (line 2, "ShapeAltColor") under an arc of 26 (line 4,
// round ends, "ShapeColor") that runs clockwise from the fraction outerTrim of its circle to the end, turned
// clockwise by rotationAngle degrees. At trim 0 the arc is a whole circle; at trim 1 it is gone. The pair sits
// centred in what the widget is given, after the default inset on every edge. Main thread only.
class SpinnerView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kRingDiameter = 28;
    static constexpr qreal kRingLineWidth = 2;
    static constexpr qreal kArcDiameter = 26;
    static constexpr qreal kArcLineWidth = 4;
    static constexpr int kDefaultInset = 16;

    explicit SpinnerView(QWidget* parent = nullptr);

    qreal outerTrim() const { return outerTrim_; }
    qreal rotationAngle() const { return rotationAngle_; }
    void setValues(qreal outerTrim, qreal rotationAngle);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal outerTrim_ = 0;
    qreal rotationAngle_ = 0;
};

// The spinner shown while work is under way. While animating, once it is on screen, the arc's trim runs from 0 to
// 1 and its angle from 0 to 360 degrees in 1.5 s, easing out, 40 times over without reversing, and then rests at
// trim 1 and 360 degrees. While not animating it shows trim 0 and angle 0: the full ring and arc, still.
// Main thread only.
class InProgressView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCycleMilliseconds = 1500;
    static constexpr int kCycles = 40;

    explicit InProgressView(bool isAnimating, QWidget* parent = nullptr);

    bool isAnimating() const { return isAnimating_; }
    void setAnimating(bool animating);

    // The animated values, and what the spinner shows now.
    qreal currentOuterTrim() const { return currentOuterTrim_; }
    qreal currentAngle() const { return currentAngle_; }
    const SpinnerView& spinner() const { return *spinner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startIfDue();
    void showValues();

    QPointer<SpinnerView> spinner_;
    QVariantAnimation animation_;
    bool isAnimating_;
    // The animation runs once: like the values it moves, it only ever goes to its end.
    bool started_ = false;
    qreal currentOuterTrim_ = 0;
    qreal currentAngle_ = 0;
};

}  // namespace quarnel
