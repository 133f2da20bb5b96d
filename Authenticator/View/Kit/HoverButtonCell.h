#pragma once

#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

namespace quarnel {

class NamedColor;

enum class UnderlineStyle { none, single };
enum class ImagePosition { noImage, imageOnly };

// Draws a HoverButton with the values in effect: a rounded background, an optional stroked bezel, the image,
// the title and the badge. The button keeps its normal, hover and pressed values and copies the current look
// in here.
class HoverButtonCell {
public:
    HoverButtonCell();

    const NamedColor* badgeColor;
    qreal bezelWidth = 0;
    const NamedColor* bezelColor;
    qreal cornerRadius = 4;
    qreal imageHorizontalPadding = 0;
    qreal imageVerticalPadding = 0;
    bool isBadgeHidden = true;
    const NamedColor* titleColor;
    UnderlineStyle titleUnderlineStyle = UnderlineStyle::none;
    // The fill; none fills nothing.
    const NamedColor* backgroundColor = nullptr;

    struct Content {
        QString title;
        QIcon image;
        QSizeF imageSize;  // the image's own size; empty without an image
        std::optional<QFont> font;
        ImagePosition imagePosition = ImagePosition::noImage;
        std::optional<QColor> imageTint;  // a one-colour image drawn in this colour
    };

    // Colours resolve for widget (its scheme).
    void drawBezel(QPainter& painter, const QRectF& frame, const QWidget& widget) const;
    void drawInterior(QPainter& painter, const QRectF& frame, const QWidget& widget, const Content& content) const;
    void drawBadge(QPainter& painter, const QRectF& frame, const QWidget& widget) const;

    // Where the image goes beside a title, and where the title starts.
    struct TitleLayout {
        QRectF imageRect;
        QRectF titleRect;
    };
    static TitleLayout layoutTitleWithImage(const QRectF& frame, QSizeF imageSize, const QFont& font, qreal titleWidth);
    // The default title font: the system font of size 16, medium weight.
    static const QFont& defaultFont();
    // The badge: a circle of radius 7 centred on the image rectangle's top-right corner.
    QRectF badgeRect(const QRectF& frame) const;
};

}  // namespace quarnel
