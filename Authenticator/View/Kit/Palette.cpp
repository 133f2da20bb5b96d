/*
 * Turns two tables into the palette: each row gives one accessor, whose entry is built on its
 * first call and kept for the process. The same rows feed the lists of colours and images, and
 * lookup by name searches those lists, so a new row can be found by name with no further change
 * here. A colour entry holds both schemes' values and picks one when asked, an image loads once on
 * demand, and the contrast functions choose a readable text colour for a given background.
 */
#include "Authenticator/View/Kit/Palette.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

#include "Authenticator/View/Kit/AppearanceManager.h"

namespace quarnel {

// accessor, asset name, light, dark. Text colours keep at least 4.5:1 against the backgrounds they are
// drawn on in both schemes (checked by the palette tests).
#define QUARNEL_PALETTE_COLORS(X)                                                                              \
    X(primaryButtonBackgroundColor, "PrimaryButtonBackgroundColor", 0x1662DD, 0x2F6FDB)                         \
    X(primaryButtonHoverBackgroundColor, "PrimaryButtonHoverBackgroundColor", 0x0F4FB8, 0x2563CC)               \
    X(primaryButtonPressedBackgroundColor, "PrimaryButtonPressedBackgroundColor", 0x0B3F94, 0x1D52AD)           \
    X(primaryButtonTitleColor, "PrimaryButtonTitleColor", 0xFFFFFF, 0xFFFFFF)                                   \
    X(secondaryButtonBackgroundColor, "SecondaryButtonBackgroundColor", 0xFFFFFF, 0x1E1E1E)                     \
    X(secondaryButtonHoverBackgroundColor, "SecondaryButtonHoverBackgroundColor", 0xF0F0F4, 0x2C2C32)           \
    X(secondaryButtonPressedBackgroundColor, "SecondaryButtonPressedBackgroundColor", 0xE1E1E8, 0x3A3A42)       \
    X(secondaryButtonTitleColor, "SecondaryButtonTitleColor", 0x1D1D21, 0xF0F0F2)                               \
    X(secondaryButtonBezelColor, "SecondaryButtonBezelColor", 0x8C8C96, 0x6E6E78)                               \
    X(tertiaryButtonBackgroundColor, "TertiaryButtonBackgroundColor", 0xFFFFFF, 0x1E1E1E)                       \
    X(tertiaryButtonHoverBackgroundColor, "TertiaryButtonHoverBackgroundColor", 0xF0F0F4, 0x2C2C32)             \
    X(tertiaryButtonPressedBackgroundColor, "TertiaryButtonPressedBackgroundColor", 0xE1E1E8, 0x3A3A42)         \
    X(tertiaryButtonTitleColor, "TertiaryButtonTitleColor", 0x0F4FB8, 0x7AAEFF)                                 \
    X(dangerButtonBackgroundColor, "DangerButtonBackgroundColor", 0xC4262E, 0xC0303A)                           \
    X(dangerButtonHoverBackgroundColor, "DangerButtonHoverBackgroundColor", 0xA91F26, 0xA82A33)                 \
    X(dangerButtonPressedBackgroundColor, "DangerButtonPressedBackgroundColor", 0x8E1A20, 0x91232B)             \
    X(dangerButtonTitleColor, "DangerButtonTitleColor", 0xFFFFFF, 0xFFFFFF)                                     \
    X(iconButtonBackgroundColor, "IconButtonBackgroundColor", 0xFFFFFF, 0x1E1E1E)                               \
    X(iconButtonHoverBackgroundColor, "IconButtonHoverBackgroundColor", 0xF0F0F4, 0x2C2C32)                     \
    X(iconButtonPressedBackgroundColor, "IconButtonPressedBackgroundColor", 0xE1E1E8, 0x3A3A42)                 \
    X(iconButtonBadgeColor, "IconButtonBadgeColor", 0xC4262E, 0xF05A60)                                         \
    X(backgroundColor, "BackgroundColor", 0xFFFFFF, 0x1E1E1E)                                                   \
    X(primaryTextColor, "PrimaryTextColor", 0x1D1D21, 0xF0F0F2)                                                 \
    X(textDetailColor, "TextDetailColor", 0x5A5A64, 0xB4B4BE)                                                   \
    X(buttonTextColor, "ButtonTextColor", 0x1D1D21, 0xF0F0F2)                                                   \
    X(primaryButtonColor, "PrimaryButtonColor", 0x1662DD, 0x4C8DF6)                                             \
    X(secondaryButtonColor, "SecondaryButtonColor", 0x5E5E68, 0xA0A0AA)                                         \
    X(secondaryHoverButtonColor, "SecondaryHoverButtonColor", 0x3F3F47, 0xC8C8D0)                               \
    X(secondaryHoverButtonFillColor, "SecondaryHoverButtonFillColor", 0xF0F0F4, 0x2C2C32)                       \
    X(hoverButtonColor, "HoverButtonColor", 0x0F4FB8, 0x6FA3F8)                                                 \
    X(accountMenuButtonColor, "AccountMenuButtonColor", 0xF4F4F6, 0x2A2A30)                                     \
    X(hyperlinkColor, "HyperlinkColor", 0x1662DD, 0x7AAEFF)                                                     \
    X(hyperlinkButtonTitleColor, "HyperlinkButtonTitleColor", 0x1662DD, 0x7AAEFF)                               \
    X(redButtonColor, "RedButtonColor", 0xC4262E, 0xF05A60)                                                     \
    X(greenSuccess, "GreenSuccess", 0x1F7A3A, 0x4CC27A)                                                         \
    X(redWarningBackgroundColor, "RedWarningBackgroundColor", 0xFDECEC, 0x3D1C1E)                               \
    X(yellowWarningBackgroundColor, "YellowWarningBackgroundColor", 0xFFF6DB, 0x3A3219)                         \
    X(warningTextColor, "WarningTextColor", 0x1D1D21, 0xF0F0F2)                                                 \
    X(textInputLimitsRed, "TextInputLimitsRed", 0xC4262E, 0xF05A60)                                             \
    X(selectRingColor, "SelectRingColor", 0x1662DD, 0x4C8DF6)                                                   \
    X(separatorBarColor, "SeparatorBarColor", 0xE1E1E6, 0x3A3A40)                                               \
    X(cellBorderColor, "CellBorderColor", 0xD7D7DC, 0x3F3F46)                                                   \
    X(tableCellHoverColor, "TableCellHoverColor", 0xF4F4F7, 0x2A2A30)                                           \
    X(tableCellSeletionColor, "TableCellSeletionColor", 0xE8E8EE, 0x34343C)                                     \
    X(tableCellBorderSelectionColor, "TableCellBorderSelectionColor", 0x1662DD, 0x4C8DF6)                       \
    X(shapeColor, "ShapeColor", 0x1662DD, 0x4C8DF6)                                                             \
    X(shapeAltColor, "ShapeAltColor", 0xD7D7DC, 0x3F3F46)                                                       \
    X(captionColor, "CaptionColor", 0x5A5A64, 0xB4B4BE)                                                         \
    X(focusRingColor, "FocusRingColor", 0x1662DD, 0x7AAEFF)                                                     \
    X(focusRingInnerColor, "FocusRingInnerColor", 0xFFFFFF, 0x000000)

// The second column is both the lookup name and the file name under ":/images/", so it must match
// the SVG's spelling exactly, case included: ico_success loads :/images/ico_success.svg. Each
// accessor also needs its declaration in Palette.h, or its definition below does not compile.
#define QUARNEL_PALETTE_IMAGES(X)                  \
    X(velkStatusMenuIcon, "velkStatusMenuIcon")    \
    X(diamondWarningIcon, "DiamondWarningIcon")    \
    X(subtract, "Subtract")                        \
    X(crossMark, "CrossMark")                      \
    X(icoSuccess, "ico_success")                   \
    X(icoExclamation, "ico_exclamation")           \
    X(icoBackArrowIa, "ico_backArrow_ia")          \
    X(redTriangleWarningIcon, "RedTriangleWarningIcon") \
    X(orgIcon, "OrgIcon")                          \
    X(clockIcon, "ClockIcon")                      \
    X(spinner, "Spinner")                          \
    X(deviceSuccessIcon, "DeviceSuccessIcon")      \
    X(deviceWarningIcon, "DeviceWarningIcon")      \
    X(successIcon, "SuccessIcon")                  \
    X(warningIcon, "WarningIcon")                  \
    X(helpIcon, "HelpIcon")                        \
    X(lightModeIcon, "LightModeIcon")              \
    X(darkModeIcon, "DarkModeIcon")                \
    X(systemModeIcon, "SystemModeIcon")

// A function-local static is built on the first call, and the language guards that against
// concurrent callers, so static objects of other files and other threads can use an accessor
// without depending on initialisation order. The values are read as 0xRRGGBB with full opacity.
#define QUARNEL_DEFINE_COLOR(accessor, assetName, light, dark)                                    \
    const NamedColor& Palette::accessor() {                                                       \
        static const NamedColor entry(QStringLiteral(assetName), QColor::fromRgb(light), QColor::fromRgb(dark)); \
        return entry;                                                                             \
    }
QUARNEL_PALETTE_COLORS(QUARNEL_DEFINE_COLOR)
#undef QUARNEL_DEFINE_COLOR

#define QUARNEL_DEFINE_IMAGE(accessor, assetName)                 \
    const NamedImage& Palette::accessor() {                       \
        static const NamedImage entry(QStringLiteral(assetName)); \
        return entry;                                             \
    }
QUARNEL_PALETTE_IMAGES(QUARNEL_DEFINE_IMAGE)
#undef QUARNEL_DEFINE_IMAGE

const NamedColor& Palette::clear() {
    // Transparent black. It stays out of the table, so allColors() does not list it.
    static const NamedColor entry(QStringLiteral("clear"), Qt::transparent, Qt::transparent);
    return entry;
}

const NamedColor& Palette::white() {
    static const NamedColor entry(QStringLiteral("white"), Qt::white, Qt::white);
    return entry;
}

// Keeps the table's order and leaves out clear() and white(). The first call also builds every
// entry it lists.
std::span<const NamedColor* const> Palette::allColors() {
#define QUARNEL_LIST_COLOR(accessor, assetName, light, dark) &Palette::accessor(),
    // Each row expands to an address and a comma; a braced list allows the last comma, and
    // std::array deduces its length from the rows. The array is static because the returned span
    // only points into it.
    static const std::array entries{QUARNEL_PALETTE_COLORS(QUARNEL_LIST_COLOR)};
#undef QUARNEL_LIST_COLOR
    return entries;
}

// Works as allColors() does, from the image table; listing the entries does not load their SVGs.
std::span<const NamedImage* const> Palette::allImages() {
#define QUARNEL_LIST_IMAGE(accessor, assetName) &Palette::accessor(),
    static const std::array entries{QUARNEL_PALETTE_IMAGES(QUARNEL_LIST_IMAGE)};
#undef QUARNEL_LIST_IMAGE
    return entries;
}

const NamedColor* Palette::colorNamed(std::string_view name) {
    // The length is passed on because a string_view need not end in a null character. The
    // comparison below is exact, case included.
    const auto wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const auto* entry : allColors()) {
        if (entry->name() == wanted) return entry;
    }
    // These two are not in allColors(), so they are compared separately; without this their names
    // would give null.
    if (wanted == clear().name()) return &clear();
    if (wanted == white().name()) return &white();
    return nullptr;
}

// Null for an unknown name makes the interface loader give up the whole view, so renaming an image
// here means renaming it in the interface files too.
const NamedImage* Palette::imageNamed(std::string_view name) {
    const auto wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const auto* entry : allImages()) {
        if (entry->name() == wanted) return entry;
    }
    return nullptr;
}

// Asks for the scheme afresh at each call, so a result kept across a change of scheme is out of
// date.
QColor NamedColor::resolvedFor(const QWidget* widget) const {
    return resolved(AppearanceManager::schemeFor(widget));
}

// call_once lets several threads make the first request together and still builds one icon. The
// icon is never replaced afterwards, so the reference holds as long as the entry does.
const QIcon& NamedImage::icon() const {
    std::call_once(loaded_, [this] { icon_.emplace(resourcePath()); });
    return *icon_;
}

// The order of the arguments does not matter. Alpha is not read: a translucent colour is measured
// as if opaque, so clear() counts as black.
double contrastRatio(const QColor& first, const QColor& second) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            // Undoes the sRGB curve, since luminance adds up linear light. 8-bit values up to 10
            // (10 / 255 is about 0.039) lie on its straight part, the others on the power curve:
            // 128 / 255 is about 0.502 and gives about 0.216.
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so luminance runs from 0 for black to 1 for white.
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const auto one = luminance(first);
    const auto other = luminance(second);
    // The lighter colour goes on top, which keeps the ratio at 1 or more, and the 0.05 keeps black
    // from dividing by zero. White against black gives 1.05 / 0.05 = 21.
    return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

QColor Palette::textColorOn(const QColor& background) {
    // The light scheme's text is the dark one and the other way round; both are tried, whatever
    // scheme is in force.
    const auto dark = primaryTextColor().resolved(ColorScheme::light);
    const auto light = primaryTextColor().resolved(ColorScheme::dark);
    // On white the dark text reaches about 16.8 and the light about 1.1, so the dark one is
    // returned. A tie also goes to dark.
    return contrastRatio(dark, background) >= contrastRatio(light, background) ? dark : light;
}

QIcon NamedImage::iconIn(const QColor& colour, QSize size) const {
    QIcon filled;
    // Two renderings let the icon offer a sharp one on ordinary and on double-density screens.
    for (const qreal scale : {1.0, 2.0}) {
        // For a size of 16 by 16 and a scale of 2 the pixmap has 32 by 32 pixels and a device
        // pixel ratio of 2, so the painter still works in 16 by 16 points and the fill covers all
        // of it. Painting changes this copy only; the shared icon keeps its colours.
        auto pixmap = icon().pixmap(size, scale);
        QPainter painter(&pixmap);
        // SourceIn keeps the pixmap's alpha and replaces its colour, so the shape and its soft
        // edges survive; the default mode would leave a solid rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(), size), colour);
        // The icon takes the pixmap on the next line, so painting has to be finished by then.
        painter.end();
        filled.addPixmap(pixmap);
    }
    return filled;
}

}  // namespace quarnel
