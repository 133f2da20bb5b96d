/*
 * Paints a rounded background once styled, turns enter and leave events into onHover calls, and
 * offers helpers that work on any widget. reportPointerPosition() compares the cursor with the
 * widget's rectangle and sends it an enter or leave event, so the answer arrives through the same
 * handlers as real pointer movement. fadeOut() animates an opacity effect attached to the view.
 */
#include "Authenticator/View/Kit/BaseView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>

#include "Platform/Dispatch.h"

namespace quarnel {

BaseView::BaseView(QWidget* parent) : QWidget(parent) {}

void BaseView::setCursorShape(std::optional<Qt::CursorShape> shape) {
    cursor_ = shape;
    showPointerShape(*this, shape);
}

void showPointerShape(QWidget& control, std::optional<Qt::CursorShape> shape) {
    if (shape) {
        control.setCursor(*shape);
    } else {
        control.unsetCursor();
    }
}

void BaseView::applyStyle() {
    styled_ = true;
    update();
}

void BaseView::awakeFromNib() {
    reportPointerPosition(*this);
}

void BaseView::paintEvent(QPaintEvent* /*event*/) {
    // Until applyStyle() has run, or while the colour is fully transparent, nothing is painted and
    // whatever lies behind shows through.
    if (!styled_ || backgroundColor.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, backgroundColor);
}

void BaseView::enterEvent(QEnterEvent* event) {
    if (onHover) onHover(true);
    QWidget::enterEvent(event);
}

void BaseView::leaveEvent(QEvent* event) {
    if (onHover) onHover(false);
    QWidget::leaveEvent(event);
}

void reportPointerPosition(QWidget& control) {
    // A control without a parent is its own window(), which is how one not yet placed in a window
    // is recognised.
    if (control.window() == &control) return;
    const auto local = control.mapFromGlobal(QCursor::pos());
    if (control.rect().contains(local)) {
        const QPointF position(local);
        QEnterEvent entered{position, position, QPointF(QCursor::pos())};
        QCoreApplication::sendEvent(&control, &entered);
    } else {
        // Sent even if no enter came before, so the first report to onHover can be false.
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(&control, &left);
    }
}

void fadeOut(QWidget& view, std::function<void()> completion) {
    if (!platform::MainQueue::isMainThread()) {
        // The worker goes on at once: the fade starts on the main queue's next turn, if the view still lives.
        QPointer<QWidget> guarded(&view);
        // If the view is gone when this runs, the completion is not called.
        platform::DispatchQueue::main()->async([guarded, completion = std::move(completion)]() mutable {
            if (guarded) fadeOut(*guarded, std::move(completion));
        });
        return;
    }
    // An opacity effect already on the view is reused. Any other effect is replaced, since a
    // widget holds one effect at a time and setting a new one deletes the old.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(&view);
        view.setGraphicsEffect(effect);
    }
    effect->setOpacity(1);
    // Owned by the effect, so destroying the view in mid-fade destroys the animation too, and the
    // completion does not run.
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(1000);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, effect, [completion = std::move(completion)] {
        if (completion) completion();
    });
    // The animation deletes itself at the end, but the effect stays on the view at opacity 0, so
    // the view remains in place, invisible.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace quarnel
