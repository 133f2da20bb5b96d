#pragma once

#include <QPushButton>

namespace quarnel {

// A push button that insets its drawing and grows its natural size by an image padding on each side; with
// paddings 0 it is a plain push button. The base of the navigation and borderless background buttons.
class NSButtonWithImageSpacing : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(qreal verticalImagePadding MEMBER verticalImagePadding)
    Q_PROPERTY(qreal horizontalImagePadding MEMBER horizontalImagePadding)

public:
    explicit NSButtonWithImageSpacing(QWidget* parent = nullptr) : QPushButton(parent) {}

    qreal verticalImagePadding = 0;
    qreal horizontalImagePadding = 0;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quarnel
