#pragma once

#include <QPointer>
#include <QWidget>

namespace quarnel {

// A screen of the fixed size a window hosts (600 x 540) on "BackgroundColor". The content is given that size,
// or its own minimum size where that is larger, and centred; what does not fit is cut off, so the screen
// itself never grows. Main thread only.
class FixedContent : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{600, 540};

    explicit FixedContent(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    QPointer<QWidget> content_;
};

}  // namespace quarnel
