#pragma once

#include <QLabel>

namespace quarnel {

// A label for outside text (a host, an origin): plain text, never elided, and wrapped wherever the width runs out,
// inside a word if it must, so no part of a long text is hidden. Main thread only.
class WrapAnywhereLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrapAnywhereLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textFlags() const;
};

}  // namespace quarnel
