/*
 * Shows plain text that may break inside a word, with measuring and painting both going through
 * textFlags so that the height asked for matches the lines drawn.
 */
#include "Authenticator/View/Styles/WrapAnywhereLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <limits>

namespace quarnel {

WrapAnywhereLabel::WrapAnywhereLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrapAnywhereLabel::textFlags() const {
    return static_cast<int>(alignment()) | Qt::TextWrapAnywhere;
}

int WrapAnywhereLabel::heightForWidth(int width) const {
    const auto margins = contentsMargins();
    // With side margins of 4, a width of 100 leaves 92 for the text, while a width of 5 would give
    // -3 and is raised to 1.
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    const auto bounds = fontMetrics().boundingRect(QRect(0, 0, textWidth, std::numeric_limits<int>::max() / 2),
                                                   textFlags(), text());
    // Empty text has no line to measure, so the label keeps at least one line's height.
    return std::max(bounds.height(), fontMetrics().height()) + margins.top() + margins.bottom();
}

QSize WrapAnywhereLabel::sizeHint() const {
    const auto margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize WrapAnywhereLabel::minimumSizeHint() const {
    // One character wide at the least; the height follows the width it is given.
    const auto margins = contentsMargins();
    return {fontMetrics().maxWidth() + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void WrapAnywhereLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The enabled colour comes from the active group even when the window is inactive.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), textFlags(), text());
}

}  // namespace quarnel
