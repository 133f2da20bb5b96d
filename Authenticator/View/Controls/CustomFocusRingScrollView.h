#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/NibLoadable.h"

class QGraphicsDropShadowEffect;

namespace quarnel {

class NamedColor;

enum class FocusRingType { none, exterior };

// The frame around a scrolling text: it draws its own border (from its layer) and, while the text inside has the
// keyboard focus, its own focus ring, and can glow red. The text view goes into it in the interface file, with no
// frame of its own. Main thread only.
class CustomFocusRingScrollView : public QWidget, public NibAwakable {
    Q_OBJECT

public:
    explicit CustomFocusRingScrollView(QWidget* parent = nullptr);

    // Whether the focus ring shows in "SelectRingColor" (true) or is drawn clear.
    bool showRing = true;
    FocusRingType focusRingType() const { return focusRingType_; }
    void setFocusRingType(FocusRingType type);

    // A layer of its own, bordered in the system's light grey, radius 4.
    void awakeFromNib() override;
    const std::optional<Layer>& layer() const { return layer_; }

    // Border colour, width and corner radius of the layer; nothing without a layer.
    void setBorder(const NamedColor& color, qreal width, qreal cornerRadius);
    // A red glow: shadow "TextInputLimitsRed", radius 4, opacity 1, no offset, not clipped.
    void applyErrorShadow();
    // Clipping hides the glow.
    void setMasksToBounds(bool masks);

    // The ring's colour as it will be drawn: clear when showRing is false.
    QColor focusRingColor() const;
    // Whether the ring is drawn now: a ring type, and the focus inside.
    bool drawsFocusRing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShadow();

    FocusRingType focusRingType_ = FocusRingType::exterior;
    std::optional<Layer> layer_;
    QPointer<QGraphicsDropShadowEffect> shadow_;
};

}  // namespace quarnel
