/*
 * Paints a button's fill, outline, image, title and badge from the values held in the cell and the
 * content passed with the call. drawInterior fills first, then either draws the image alone with
 * its badge, or the title with any image beside it. drawBezel is a separate call, and bezelWidth
 * ties the two together: it switches the outline on and insets the fill. Palette colours are
 * resolved for the widget at each drawing, so nothing is cached between schemes.
 */
#include "Authenticator/View/Kit/HoverButtonCell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

constexpr qreal kImageTitleGap = 8;
constexpr qreal kBadgeRadius = 7;

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void drawImage(QPainter& painter, const QIcon& image, const QRectF& rect, const std::optional<QColor>& tint) {
    if (rect.isEmpty()) return;
    auto pixmap = image.pixmap(rect.size().toSize(), painter.device()->devicePixelRatioF());
    if (tint) {
        QPainter tinting(&pixmap);
        // SourceIn keeps each pixel's alpha and replaces its colour, so the mark's shape survives
        // the fill. The inner block ends this painter before the pixmap is drawn.
        tinting.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinting.fillRect(QRect(QPoint(), pixmap.size()), *tint);
    }
    painter.drawPixmap(rect, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
}

}  // namespace

// Drawing dereferences these three pointers directly, so they must stay non-null; only
// backgroundColor may be null. The cell does not own the colours.
HoverButtonCell::HoverButtonCell()
    : badgeColor(&Palette::iconButtonBadgeColor()),
      bezelColor(&Palette::secondaryButtonColor()),
      titleColor(&Palette::white()) {}

const QFont& HoverButtonCell::defaultFont() {
    static const QFont font = systemFont(16, QFont::Medium);
    return font;
}

void HoverButtonCell::drawBezel(QPainter& painter, const QRectF& frame, const QWidget& widget) const {
    if (bezelWidth == 0) return;
    painter.save();
    QPen pen(bezelColor->resolvedFor(&widget), bezelWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 centred 1.5 inside the frame covers 1 to 2 from its edge, just where
    // drawInterior's fill, inset by 2, begins.
    painter.drawPath(roundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius));
    painter.restore();
}

// Centres image, gap and title as one group. In a 200 by 40 frame, a 24 by 24 image with a 16
// pixel font and a title 76 wide shrinks to 16 by 16; the offset is (200 - 100) / 2 = 50, so the
// image starts at 50 and the title at 74.
HoverButtonCell::TitleLayout HoverButtonCell::layoutTitleWithImage(const QRectF& frame, QSizeF imageSize,
                                                                   const QFont& font, qreal titleWidth) {
    // pixelSize() is -1 for a font set in points.
    const qreal pointSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const qreal height = std::min(imageSize.height(), pointSize);
    const qreal width = imageSize.height() > 0 ? height * imageSize.width() / imageSize.height() : 0;
    const qreal offset = (frame.width() - (width + titleWidth + kImageTitleGap)) / 2;
    TitleLayout layout;
    layout.imageRect = QRectF(frame.left() + offset, frame.top() + (frame.height() - height) / 2, width, height);
    const qreal titleX = frame.left() + offset + width + kImageTitleGap;
    layout.titleRect = QRectF(titleX, frame.top(), frame.right() - titleX, frame.height());
    return layout;
}

void HoverButtonCell::drawInterior(QPainter& painter, const QRectF& frame, const QWidget& widget,
                                   const Content& content) const {
    if (backgroundColor) {
        const auto fill = bezelWidth != 0 ? frame.adjusted(2, 2, -2, -2) : frame;
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.fillPath(roundedRect(fill, cornerRadius), backgroundColor->resolvedFor(&widget));
        painter.restore();
    }

    // An image is drawn beside the title even when the position is noImage; only imageOnly drops
    // the title.
    const bool hasImage = !content.image.isNull() && !content.imageSize.isEmpty();
    if (content.imagePosition == ImagePosition::imageOnly) {
        if (!hasImage) return;
        drawImage(painter, content.image,
                  frame.adjusted(imageHorizontalPadding, imageVerticalPadding, -imageHorizontalPadding,
                                 -imageVerticalPadding),
                  content.imageTint);
        drawBadge(painter, frame, widget);
        return;
    }

    auto font = content.font.value_or(defaultFont());
    // The font is a copy, so the shared default keeps its own underline setting.
    font.setUnderline(titleUnderlineStyle == UnderlineStyle::single);
    painter.save();
    painter.setFont(font);
    painter.setPen(titleColor->resolvedFor(&widget));
    if (hasImage) {
        const auto layout =
            layoutTitleWithImage(frame, content.imageSize, font, QFontMetricsF(font).horizontalAdvance(content.title));
        drawImage(painter, content.image, layout.imageRect, content.imageTint);
        painter.drawText(layout.titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, content.title);
    } else {
        painter.drawText(frame.adjusted(imageHorizontalPadding, imageVerticalPadding, -imageHorizontalPadding,
                                        -imageVerticalPadding),
                         Qt::AlignCenter | Qt::TextSingleLine, content.title);
    }
    painter.restore();
}

// With a 40 by 40 frame at the origin and paddings of 10, the centre is (30, 10) and the rectangle
// runs from (23, 3) to (37, 17). Paddings under 7 put part of the badge outside the frame.
QRectF HoverButtonCell::badgeRect(const QRectF& frame) const {
    const QPointF centre(frame.right() - imageHorizontalPadding, frame.top() + imageVerticalPadding);
    return QRectF(centre.x() - kBadgeRadius, centre.y() - kBadgeRadius, 2 * kBadgeRadius, 2 * kBadgeRadius);
}

void HoverButtonCell::drawBadge(QPainter& painter, const QRectF& frame, const QWidget& widget) const {
    if (isBadgeHidden) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badgeColor->resolvedFor(&widget));
    painter.drawEllipse(badgeRect(frame));
    painter.restore();
}

}  // namespace quarnel
