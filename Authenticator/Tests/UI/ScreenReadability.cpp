#include "ScreenReadability.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "ScreenHarness.h"

namespace quarnel::uitest {

// Named, not anonymous: the test binary is built as one translation unit with the harness's own helpers.
namespace readability {

// What a control shows: text (with any marks drawn beside it), or only an image.
enum class Content { none, text, image };

Content contentOf(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text().isEmpty() && button->icon().isNull() ? Content::none : Content::text;
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        return field->text().isEmpty() && field->placeholderText().isEmpty() ? Content::none : Content::text;
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->text().isEmpty()) return Content::text;
        if (!label->pixmap().isNull()) return Content::image;
    }
    return Content::none;
}

bool isLargeText(const QWidget& widget) {
    const QFontInfo font(widget.font());
    return font.pixelSize() >= 24 || (font.pixelSize() * 3 >= 56 && font.weight() >= QFont::Bold);
}

std::string describe(const QWidget& widget) {
    const auto name = widget.objectName().toStdString();
    return name.empty() ? std::string(widget.metaObject()->className()) : name;
}

std::string ratioText(double ratio) {
    return QString::number(ratio, 'f', 2).toStdString() + ":1";
}

using Histogram = std::unordered_map<QRgb, int>;

Histogram histogram(const QImage& image, const QRect& area) {
    Histogram counts;
    const auto clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    return counts;
}

// The pixels of the screen's image where a control shows: inside `area`, not under what lies over the control
// (`visible`, a region of the screen's points), and, where the control fills a shape of its own (`ownPaint` is
// the control drawn alone, of the area's size), only on that shape: its rounded corners show what is behind it.
Histogram histogram(const QImage& image, const QRect& area, const QRegion& visible, int scale, const QImage& ownPaint) {
    int opaque = 0;
    for (int y = 0; y < ownPaint.height(); ++y) {
        for (int x = 0; x < ownPaint.width(); ++x) opaque += qAlpha(ownPaint.pixel(x, y)) == 255;
    }
    const bool filled = opaque * 2 > ownPaint.width() * ownPaint.height();
    Histogram counts;
    const auto clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (!visible.contains(QPoint(x / scale, y / scale))) continue;
            if (filled && qAlpha(ownPaint.pixel(x - area.left(), y - area.top())) != 255) continue;
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    return counts;
}

// The pixels of a band around (outside, when `outside`) or just inside the edge of an area.
Histogram band(const QImage& image, const QRect& area, int width, bool outside) {
    const auto outer = outside ? area.adjusted(-width, -width, width, width) : area;
    const auto inner = outside ? area : area.adjusted(width, width, -width, -width);
    Histogram counts;
    const auto clipped = outer.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (!inner.contains(x, y)) ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    return counts;
}

std::optional<QRgb> mostCommon(const Histogram& counts, std::optional<QRgb> except = std::nullopt) {
    std::optional<QRgb> best;
    int bestCount = 0;
    for (const auto& [colour, count] : counts) {
        if (colour != except && count > bestCount) {
            best = colour;
            bestCount = count;
        }
    }
    return best;
}

// Whether a colour lies between two others in every channel: the edge of a glyph or a stroke blended into what is
// behind it.
bool isBlend(QRgb colour, QRgb from, QRgb to) {
    const auto between = [](int value, int a, int b) { return value >= std::min(a, b) - 6 && value <= std::max(a, b) + 6; };
    return between(qRed(colour), qRed(from), qRed(to)) && between(qGreen(colour), qGreen(from), qGreen(to)) &&
           between(qBlue(colour), qBlue(from), qBlue(to));
}

double contrast(QRgb one, QRgb other) {
    return contrastRatio(QColor(one), QColor(other));
}

// The colour a control draws its text or image in: the most common colour apart from the background and from the
// edges that smoothing blends between the background and the strongest colour drawn (a thin stroke is mostly
// such edges).
std::optional<QRgb> drawnColour(const Histogram& counts, QRgb background) {
    std::optional<QRgb> strongest;
    for (const auto& [colour, count] : counts) {
        // A lone pixel is no colour of the drawing's.
        if (colour == background || count < 2) continue;
        if (!strongest || contrast(colour, background) > contrast(*strongest, background)) strongest = colour;
    }
    if (!strongest) return mostCommon(counts, background);
    std::optional<QRgb> best;
    int bestCount = 0;
    for (const auto& [colour, count] : counts) {
        if (colour == background || (colour != *strongest && isBlend(colour, background, *strongest))) continue;
        if (count > bestCount) {
            best = colour;
            bestCount = count;
        }
    }
    return best;
}

struct Measured {
    std::string what;
    double ratio;
    double needed;
};

// The control's text (the colour it draws in, drawnColour) against the background, and every other
// colour drawn in a sizeable part of it that is no blend of the two (an icon, a chevron) against the background.
std::vector<Measured> textAndMarks(const QWidget& widget, const Histogram& counts, int scale) {
    const auto background = mostCommon(counts);
    if (!background) return {};
    const auto text = drawnColour(counts, *background);
    if (!text) return {};
    // A button that shows only an image has no text: its image is a mark.
    const auto* button = qobject_cast<const QAbstractButton*>(&widget);
    const bool imageOnly = button && button->text().isEmpty();
    std::vector<Measured> measured{
        {imageOnly ? "image" : "text", contrast(*text, *background),
         imageOnly || isLargeText(widget) ? kMinimumGraphicContrast : kMinimumTextContrast}};
    int drawn = 0;
    for (const auto& [colour, count] : counts) {
        if (colour != *background) drawn += count;
    }
    const int sizeable = std::max(6 * scale * scale, drawn / 25);
    for (const auto& [colour, count] : counts) {
        if (colour == *background || colour == *text || count < sizeable || isBlend(colour, *background, *text)) continue;
        measured.push_back({"mark " + QColor(colour).name().toStdString(), contrast(colour, *background),
                            kMinimumGraphicContrast});
    }
    return measured;
}

// An image against what surrounds it: the colour it draws in, drawnColour.
std::vector<Measured> image(const QImage& screenImage, const QRect& area, const Histogram& counts, int scale) {
    const auto around = mostCommon(band(screenImage, area, 2 * scale, true));
    if (!around) return {};
    const auto drawn = drawnColour(counts, *around);
    if (!drawn) return {};
    return {{"image", contrast(*drawn, *around), kMinimumGraphicContrast}};
}

// A button that draws an outline (an edge unlike both its inside and what surrounds it): the outline against
// what surrounds it.
std::vector<Measured> outline(const QImage& screenImage, const QRect& area, int scale) {
    const auto around = mostCommon(band(screenImage, area, 2 * scale, true));
    const auto edge = mostCommon(band(screenImage, area, 2 * scale, false));
    const auto inside = mostCommon(histogram(screenImage, area.adjusted(3 * scale, 3 * scale, -3 * scale, -3 * scale)));
    if (!around || !edge || !inside || *edge == *around || *edge == *inside) return {};
    return {{"edge", contrast(*edge, *around), kMinimumGraphicContrast}};
}

bool hides(const QWidget& widget, const QWidget& screen) {
    return !widget.isVisibleTo(&screen) || widget.size().isEmpty();
}

// What of the control the screen shows, in the screen's points: what lies over it (a tip, a banner that fills
// itself) and what a scroll area or a parent cuts off are not on the screen.
QRegion shownRegion(const QWidget& widget, const QWidget& screen, const QRect& area) {
    return widget.visibleRegion().intersected(area).translated(widget.mapTo(&screen, QPoint(0, 0)));
}

// The control drawn alone (without its children or anything behind it) at the scale, cut to the area (in the
// control's points).
QImage ownPaint(QWidget& widget, int scale, const QRect& area) {
    QImage alone(area.size() * scale, QImage::Format_ARGB32_Premultiplied);
    alone.setDevicePixelRatio(scale);
    alone.fill(Qt::transparent);
    widget.render(&alone, QPoint(), QRegion(area), QWidget::RenderFlags());
    alone.setDevicePixelRatio(1);
    return alone;
}

std::vector<std::string> contrastProblems(QWidget& screen, const std::vector<QWidget*>& controls) {
    std::vector<std::string> problems;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const int scale : {1, 2}) {
            const auto rendered = ScreenHarness::render(screen, scheme, scale);
            // Each control is drawn alone as well, in the same scheme.
            AppearanceManager::forceScheme(&screen, scheme);
            for (auto* widget : controls) {
                // A disabled control needs no contrast (WCAG exempts inactive components).
                if (!widget->isEnabled()) continue;
                auto area = widget->rect();
                if (const auto* label = qobject_cast<const QLabel*>(widget)) area = label->contentsRect();
                // A field's text lies inside its frame, whose outline the screen harness measures.
                if (qobject_cast<const QLineEdit*>(widget)) area = area.adjusted(3, 3, -3, -3);
                area = area.intersected(widget->visibleRegion().boundingRect());
                if (area.isEmpty()) continue;
                const QRect onScreen(widget->mapTo(&screen, area.topLeft()) * scale, area.size() * scale);
                // A button's outline is measured as its edge; its text and marks are read inside it.
                const bool framed = qobject_cast<const QAbstractButton*>(widget) && area == widget->rect();
                const auto inside = framed ? area.adjusted(2, 2, -2, -2) : area;
                const QRect insideOnScreen(widget->mapTo(&screen, inside.topLeft()) * scale, inside.size() * scale);
                const auto counts = histogram(rendered, insideOnScreen, shownRegion(*widget, screen, inside), scale,
                                              ownPaint(*widget, scale, inside));
                std::vector<Measured> measured;
                if (contentOf(*widget) == Content::image) {
                    measured = image(rendered, onScreen, counts, scale);
                } else {
                    measured = textAndMarks(*widget, counts, scale);
                    if (framed) {
                        for (auto&& edge : outline(rendered, onScreen, scale)) measured.push_back(std::move(edge));
                    }
                }
                for (const auto& [what, ratio, needed] : measured) {
                    if (ratio >= needed) continue;
                    problems.push_back(describe(*widget) + ": " + what + " contrast " + ratioText(ratio) + " < " +
                                       ratioText(needed) + " in the " +
                                       (scheme == ColorScheme::light ? "light" : "dark") + " scheme at scale " +
                                       std::to_string(scale));
                }
            }
            AppearanceManager::forceScheme(&screen, std::nullopt);
        }
    }
    return problems;
}

// Where a control draws, on the screen: the box around the pixels it paints by itself, less what covers it.
QRegion inkOnScreen(QWidget& widget, const QWidget& screen) {
    QImage alone(widget.size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    widget.render(&alone, QPoint(), QRegion(), QWidget::RenderFlags());
    QRect ink;
    for (int y = 0; y < alone.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
        for (int x = 0; x < alone.width(); ++x) {
            if (qAlpha(row[x]) > 0) ink |= QRect(x, y, 1, 1);
        }
    }
    return ink.isEmpty() ? QRegion() : shownRegion(widget, screen, ink);
}

std::vector<std::string> overlapProblems(QWidget& screen, const std::vector<QWidget*>& controls) {
    std::vector<std::pair<QWidget*, QRegion>> inks;
    for (auto* widget : controls) {
        if (const auto ink = inkOnScreen(*widget, screen); !ink.isEmpty()) inks.emplace_back(widget, ink);
    }
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < inks.size(); ++i) {
        for (std::size_t j = i + 1; j < inks.size(); ++j) {
            auto* one = inks[i].first;
            auto* other = inks[j].first;
            if (one->isAncestorOf(other) || other->isAncestorOf(one)) continue;
            const auto common = (inks[i].second & inks[j].second).boundingRect();
            if (common.isEmpty()) continue;
            problems.push_back(describe(*one) + " overlaps " + describe(*other) + " (" + std::to_string(common.width()) +
                               "x" + std::to_string(common.height()) + ")");
        }
    }
    return problems;
}

}  // namespace readability

std::vector<std::string> readabilityProblems(QWidget& screen) {
    using namespace readability;
    // Controls are read as they are at rest: the focus indicator is the focus checks' business, and its lines
    // are no mark of the control's.
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (focused && screen.isAncestorOf(focused)) {
        focused->clearFocus();
    } else {
        focused = nullptr;
    }
    std::vector<QWidget*> controls;
    for (auto* widget : screen.findChildren<QWidget*>()) {
        // An image that only decorates (a spinner beside its title, a backdrop) carries nothing to read.
        if (contentOf(*widget) != Content::none && !hides(*widget, screen) && !isDecorative(*widget)) {
            controls.push_back(widget);
        }
    }
    auto problems = contrastProblems(screen, controls);
    for (auto&& problem : overlapProblems(screen, controls)) problems.push_back(std::move(problem));
    if (focused) focused->setFocus(Qt::OtherFocusReason);
    return problems;
}

}  // namespace quarnel::uitest
