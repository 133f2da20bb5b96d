#pragma once

#include <QPointer>
#include <QWidget>

namespace quarnel {

// A whole screen on "BackgroundColor". It takes the space its window gives it, and asks for 600 x 540 where a
// window sizes itself to its content; the main window is narrower, and a screen laid out wider than the window
// would be cut off at its right edge. The content is given the screen's size, or its own minimum size where
// that is larger, and centred; what does not fit is cut off, so the screen never grows past its window.
// Main thread only.
class FixedContent : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{600, 540};

    explicit FixedContent(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

    QSize sizeHint() const override { return kSize; }
    QSize minimumSizeHint() const override { return {}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    QPointer<QWidget> content_;
};

}  // namespace quarnel
