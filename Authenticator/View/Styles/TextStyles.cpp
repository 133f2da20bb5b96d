/*
 * Applies fonts, wrapping and named colours to labels and other widgets. Fonts are set once, while
 * a named colour needs upkeep: setNamedTextColor attaches a child object that writes the resolved
 * colour into the widget's palette and checks it again on each palette change. A later call for
 * the same widget only hands that child the new colour.
 */
#include "Authenticator/View/Styles/TextStyles.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <cmath>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// Lives as a child of its widget and re-resolves the colour whenever the widget's palette changes (a forced
// scheme on an ancestor, or the application's scheme).
class NamedTextColorBinding final : public QObject {
public:
    NamedTextColorBinding(QWidget& widget, const NamedColor& color) : QObject(&widget), widget_(&widget), color_(&color) {
        widget.installEventFilter(this);
        applyColor();
    }

    void setColor(const NamedColor& color) {
        color_ = &color;
        applyColor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::PaletteChange) applyColor();
        return false;
    }

private:
    void applyColor() {
        const auto resolved = color_->resolvedFor(widget_);
        auto palette = widget_->palette();
        // setPalette raises PaletteChange, which comes back here through the event filter; this
        // test ends that second round, as both roles already match.
        if (palette.color(QPalette::WindowText) == resolved && palette.color(QPalette::ButtonText) == resolved) return;
        palette.setColor(QPalette::WindowText, resolved);
        palette.setColor(QPalette::ButtonText, resolved);
        widget_->setPalette(palette);
    }

    QPointer<QWidget> widget_;
    // Not owned: the colour must live until it is replaced or the widget goes.
    const NamedColor* color_;
};

}  // namespace

QFont TextMetrics::heading() {
    return systemFont(kHeadingSize, kHeadingWeight);
}

QFont TextMetrics::body() {
    return systemFont(kBodySize, kBodyWeight);
}

void Heading1::apply(QLabel& label) const {
    label.setFont(font);
}

void Paragraph::apply(QLabel& label) const {
    label.setFont(font);
    label.setWordWrap(true);
    label.setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    auto policy = label.sizePolicy();  // keeps the height-for-width of wrapped text
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label.setSizePolicy(policy);
}

void TextStyleModifier::apply(QLabel& label) const {
    label.setFont(systemFont(static_cast<int>(std::lround(fontSize)), QFont::Normal));
    if (const auto* color = Palette::colorNamed(colorKey.toStdString())) setNamedTextColor(label, *color);
}

void setNamedTextColor(QWidget& widget, const NamedColor& color) {
    // Two bindings with different colours would overwrite each other on every palette change, so
    // an existing one is reused. It is found by dynamic_cast because the class has no Q_OBJECT for
    // qobject_cast.
    for (auto* child : widget.children()) {
        if (auto* binding = dynamic_cast<NamedTextColorBinding*>(child)) return binding->setColor(color);
    }
    new NamedTextColorBinding(widget, color);
}

}  // namespace quarnel
