#include "Authenticator/View/Styles/FixedContent.h"

#include <QEvent>
#include <QPainter>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

FixedContent::FixedContent(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    // Expanding: it takes all the space its layout has.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (content_) {
        content_->setParent(this);
        placeContent();
    }
}

bool FixedContent::event(QEvent* event) {
    // The content asks for a new layout when its size hints change.
    if (event->type() == QEvent::LayoutRequest) placeContent();
    return QWidget::event(event);
}

void FixedContent::resizeEvent(QResizeEvent* event) {
    placeContent();
    QWidget::resizeEvent(event);
}

void FixedContent::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::backgroundColor().resolvedFor(this));
}

void FixedContent::placeContent() {
    if (!content_) return;
    const auto size = this->size().expandedTo(content_->minimumSize()).expandedTo(content_->minimumSizeHint());
    content_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

}  // namespace quarnel
