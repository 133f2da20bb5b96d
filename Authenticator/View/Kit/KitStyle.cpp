#include "Authenticator/View/Kit/KitStyle.h"

#include <QApplication>
#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <algorithm>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

void drawIndicator(QStyle::PrimitiveElement element, const QStyleOption& option, QPainter& painter,
                   const QWidget* widget) {
    const bool checked = option.state.testFlag(QStyle::State_On) || option.state.testFlag(QStyle::State_NoChange);
    const bool focused =
        option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange);
    const auto accent = Palette::primaryButtonColor().resolvedFor(widget);
    const auto outline = checked || focused ? accent : Palette::textDetailColor().resolvedFor(widget);
    const auto mark = Palette::primaryButtonTitleColor().resolvedFor(widget);
    const auto background = Palette::backgroundColor().resolvedFor(widget);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled control fades, as the base style's do.
    if (!option.state.testFlag(QStyle::State_Enabled)) painter.setOpacity(0.5);
    const auto side = std::min(option.rect.width(), option.rect.height());
    const QRectF box = QRectF(QRect(option.rect.topLeft(), QSize(side, side))).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(outline, 1.5));
    if (element == QStyle::PE_IndicatorRadioButton) {
        painter.setBrush(background);
        painter.drawEllipse(box);
        if (checked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            const auto inset = box.width() / 4;
            painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
    } else {
        painter.setBrush(checked ? accent : background);
        painter.drawRoundedRect(box, 3, 3);
        if (checked) {
            QPen pen(mark, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            const auto at = [&](double x, double y) {
                return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
            };
            if (option.state.testFlag(QStyle::State_NoChange)) {
                painter.drawLine(at(0.25, 0.5), at(0.75, 0.5));
            } else {
                QPainterPath tick(at(0.24, 0.52));
                tick.lineTo(at(0.42, 0.70));
                tick.lineTo(at(0.76, 0.32));
                painter.drawPath(tick);
            }
        }
    }
    painter.restore();
}

// A text field's outline: the base style draws it a shade darker than the window, under 3:1 in both schemes.
void drawFieldFrame(const QStyleOption& option, QPainter& painter, const QWidget* widget) {
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const auto outline = focused ? Palette::primaryButtonColor().resolvedFor(widget)
                                 : Palette::textDetailColor().resolvedFor(widget);
    painter.save();
    // Square and not smoothed, so the outline has whole pixels of its colour at every scale.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!option.state.testFlag(QStyle::State_Enabled)) painter.setOpacity(0.5);
    painter.setPen(QPen(outline, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter.restore();
    if (focused && widget) drawFocusIndicator(painter, option.rect, 0, *widget);
}

}  // namespace

KitStyle::KitStyle() = default;

void KitStyle::install() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setStyle(new KitStyle());
}

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && option && painter) {
        drawIndicator(element, *option, *painter, widget);
        return;
    }
    if (element == PE_FrameLineEdit && option && painter) {
        drawFieldFrame(*option, *painter, widget);
        return;
    }
    // A button the base style draws (a check box or radio button, a plain push button) shows its focus around
    // the whole control, its text included, as the kit's buttons do.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget) && painter) {
        drawFocusIndicator(*painter, widget->rect(), 4, *widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    // The base style shows a push button's focus on its bezel, which a flat one (an image button) does not draw.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButton && button && button->features.testFlag(QStyleOptionButton::Flat) &&
        button->state.testFlag(State_HasFocus) && widget && painter) {
        drawFocusIndicator(*painter, widget->rect(), 4, *widget);
    }
}

}  // namespace quarnel
