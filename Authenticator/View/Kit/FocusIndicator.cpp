#include "Authenticator/View/Kit/FocusIndicator.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// The outer line is wider than the inner one: drawn over a control's own outline (an outlined button's), it
// still leaves a band of its colour where the control showed its inside.
constexpr qreal kOuterLineWidth = 3;
constexpr qreal kInnerLineWidth = 2;
constexpr const char* kDecorativeProperty = "quarnelDecorative";

class DecorativeAccessible final : public QAccessibleWidget {
public:
    explicit DecorativeAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QString text(QAccessible::Text /*kind*/) const override { return {}; }

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

QAccessibleInterface* decorativeFactory(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && isDecorative(*widget) ? new DecorativeAccessible(widget) : nullptr;
}

}  // namespace

void drawFocusIndicator(QPainter& painter, const QRectF& frame, qreal cornerRadius, const QWidget& control) {
    painter.save();
    painter.setClipping(false);
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const auto half = kOuterLineWidth / 2;
    const auto outer = frame.adjusted(half, half, -half, -half);
    painter.setPen(QPen(Palette::focusRingColor().resolvedFor(&control), kOuterLineWidth));
    painter.drawRoundedRect(outer, cornerRadius, cornerRadius);
    // The inner line's centre lies half of each line's width inside the outer one's.
    const auto step = (kOuterLineWidth + kInnerLineWidth) / 2;
    const auto inner = outer.adjusted(step, step, -step, -step);
    if (!inner.isEmpty()) {
        const auto innerRadius = std::max<qreal>(0, cornerRadius - step);
        painter.setPen(QPen(Palette::focusRingInnerColor().resolvedFor(&control), kInnerLineWidth));
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
    painter.restore();
}

void markDecorative(QWidget& image) {
    static const bool installed = [] {
        QAccessible::installFactory(decorativeFactory);
        return true;
    }();
    Q_UNUSED(installed);
    image.setProperty(kDecorativeProperty, true);
    image.setAccessibleName(QString());
    image.setFocusPolicy(Qt::NoFocus);
}

bool isDecorative(const QWidget& widget) {
    return widget.property(kDecorativeProperty).toBool();
}

}  // namespace quarnel
