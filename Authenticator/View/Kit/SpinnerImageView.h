#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace quarnel {

class NamedImage;

// An image that turns clockwise, one turn a second, while it animates; at rest it stands upright. The screens
// show it while work is under way and stop it when they hide it. Main thread only.
class SpinnerImageView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTurnMilliseconds = 1000;

    explicit SpinnerImageView(QWidget* parent = nullptr);

    // By default the palette's "Spinner".
    void setImage(const NamedImage& image);

    bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
    void setAnimating(bool animating);
    qreal angle() const { return angle_; }

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const NamedImage* image_;
    QVariantAnimation animation_;
    qreal angle_ = 0;
};

}  // namespace quarnel
