#include "Authenticator/View/Kit/FocusIndicator.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

constexpr qreal kLineWidth = 2;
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
    const auto half = kLineWidth / 2;
    const auto outer = frame.adjusted(half, half, -half, -half);
    painter.setPen(QPen(Palette::focusRingColor().resolvedFor(&control), kLineWidth));
    painter.drawRoundedRect(outer, cornerRadius, cornerRadius);
    const auto inner = outer.adjusted(kLineWidth, kLineWidth, -kLineWidth, -kLineWidth);
    if (!inner.isEmpty()) {
        const auto innerRadius = std::max<qreal>(0, cornerRadius - kLineWidth);
        painter.setPen(QPen(Palette::focusRingInnerColor().resolvedFor(&control), kLineWidth));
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
