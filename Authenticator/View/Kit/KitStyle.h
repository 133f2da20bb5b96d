#pragma once

#include <QProxyStyle>

namespace quarnel {

// The application's widget style: the desktop's own, with check box and radio button indicators and text
// field outlines drawn in the palette's colours. The base style outlines them a shade darker than the window,
// which is under 3:1 in the light scheme and all but invisible in the dark one. A focused button it draws (check
// box, radio button, plain or flat push button) and a focused text field show the kit's focus indicator. Main thread only.
class KitStyle final : public QProxyStyle {
    Q_OBJECT

public:
    KitStyle();

    // Makes it the application's style (the application takes ownership).
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

}  // namespace quarnel
