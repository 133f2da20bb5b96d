#pragma once

#include <QLabel>

namespace quarnel {

// The label of loaded screens. A label that wraps its text lays the text out several times to answer its size
// hints and its height for a width, and a screen's labels are made anew at every load; this one keeps those answers
// for the whole application, keyed by everything they depend on (text, format, font, margins, frame, alignment,
// width), so a screen shown again with the same texts measures nothing. What it answers is QLabel's own answer.
// Main thread only.
class MeasuredLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
};

}  // namespace quarnel
