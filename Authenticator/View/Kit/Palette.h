#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <mutex>
#include <optional>
#include <span>
#include <string_view>

class QWidget;

namespace quarnel {

enum class ColorScheme { light, dark };

// One named colour of the palette: a value for the light scheme and one for the dark. Entries are made once
// and live as long as the process, so callers hold them by reference or pointer and resolve them when they
// draw; a change of scheme needs no new entries, only a repaint.
class NamedColor {
public:
    NamedColor(QString name, QColor light, QColor dark) : name_(std::move(name)), light_(light), dark_(dark) {}
    NamedColor(const NamedColor&) = delete;
    NamedColor& operator=(const NamedColor&) = delete;

    const QString& name() const { return name_; }
    QColor resolved(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark_ : light_; }
    // Under the widget's nearest forced scheme, else the application's (see AppearanceManager.h).
    QColor resolvedFor(const QWidget* widget) const;

private:
    QString name_;
    QColor light_;
    QColor dark_;
};

// One named image, an SVG of the resources (":/images/<name>.svg"), loaded on first use.
class NamedImage {
public:
    explicit NamedImage(QString name) : name_(std::move(name)) {}
    NamedImage(const NamedImage&) = delete;
    NamedImage& operator=(const NamedImage&) = delete;

    const QString& name() const { return name_; }
    QString resourcePath() const { return QStringLiteral(":/images/") + name_ + QStringLiteral(".svg"); }
    const QIcon& icon() const;
    // The image's shape filled with one colour, at `size` and at twice its pixels for a scale of 2: for a mark
    // drawn in the scheme's text colour.
    QIcon iconIn(const QColor& colour, QSize size) const;

private:
    QString name_;
    mutable std::once_flag loaded_;
    mutable std::optional<QIcon> icon_;
};

// WCAG's contrast ratio of two colours, 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& first, const QColor& second);

// The application's named colours and images. Every colour a screen draws with comes from here by its asset
// name, apart from the system's clear and white.
class Palette {
public:
    Palette() = delete;

    // Button families.
    static const NamedColor& primaryButtonBackgroundColor();
    static const NamedColor& primaryButtonHoverBackgroundColor();
    static const NamedColor& primaryButtonPressedBackgroundColor();
    static const NamedColor& primaryButtonTitleColor();
    static const NamedColor& secondaryButtonBackgroundColor();
    static const NamedColor& secondaryButtonHoverBackgroundColor();
    static const NamedColor& secondaryButtonPressedBackgroundColor();
    static const NamedColor& secondaryButtonTitleColor();
    static const NamedColor& secondaryButtonBezelColor();
    static const NamedColor& tertiaryButtonBackgroundColor();
    static const NamedColor& tertiaryButtonHoverBackgroundColor();
    static const NamedColor& tertiaryButtonPressedBackgroundColor();
    static const NamedColor& tertiaryButtonTitleColor();
    static const NamedColor& dangerButtonBackgroundColor();
    static const NamedColor& dangerButtonHoverBackgroundColor();
    static const NamedColor& dangerButtonPressedBackgroundColor();
    static const NamedColor& dangerButtonTitleColor();
    static const NamedColor& iconButtonBackgroundColor();
    static const NamedColor& iconButtonHoverBackgroundColor();
    static const NamedColor& iconButtonPressedBackgroundColor();
    static const NamedColor& iconButtonBadgeColor();

    // The other colours.
    static const NamedColor& backgroundColor();
    static const NamedColor& primaryTextColor();
    // Of the two schemes' primary text colours, the one that reads better on the background: for a title on a
    // background the caller chooses.
    static QColor textColorOn(const QColor& background);
    static const NamedColor& textDetailColor();
    static const NamedColor& buttonTextColor();
    static const NamedColor& primaryButtonColor();
    static const NamedColor& secondaryButtonColor();
    static const NamedColor& secondaryHoverButtonColor();
    static const NamedColor& secondaryHoverButtonFillColor();
    static const NamedColor& hoverButtonColor();
    static const NamedColor& accountMenuButtonColor();
    static const NamedColor& hyperlinkColor();
    static const NamedColor& hyperlinkButtonTitleColor();
    static const NamedColor& redButtonColor();
    static const NamedColor& greenSuccess();
    static const NamedColor& redWarningBackgroundColor();
    static const NamedColor& yellowWarningBackgroundColor();
    static const NamedColor& warningTextColor();
    static const NamedColor& textInputLimitsRed();
    static const NamedColor& selectRingColor();
    static const NamedColor& separatorBarColor();
    static const NamedColor& cellBorderColor();
    static const NamedColor& tableCellHoverColor();
    static const NamedColor& tableCellSeletionColor();
    static const NamedColor& tableCellBorderSelectionColor();
    // Named directly by the declarative screens' spinner and caption style.
    static const NamedColor& shapeColor();
    static const NamedColor& shapeAltColor();
    static const NamedColor& captionColor();
    // The keyboard focus indicator's outer line; it stands out from the window's background in both schemes.
    static const NamedColor& focusRingColor();
    // The indicator's inner line, which stands out from every filled button (blue, red, dark) in its scheme.
    static const NamedColor& focusRingInnerColor();

    // System colours, the same in both schemes.
    static const NamedColor& clear();
    static const NamedColor& white();

    // Images.
    static const NamedImage& velkStatusMenuIcon();
    static const NamedImage& diamondWarningIcon();
    static const NamedImage& subtract();
    static const NamedImage& crossMark();
    static const NamedImage& icoSuccess();
    static const NamedImage& icoExclamation();
    static const NamedImage& icoBackArrowIa();
    // The page-blocked notice's warning and the icons of its host and time lines.
    static const NamedImage& redTriangleWarningIcon();
    static const NamedImage& orgIcon();
    static const NamedImage& clockIcon();
    // The turning image of progress (the browser wait, the report screens): a ring with a quarter arc, drawn to
    // read on both schemes.
    static const NamedImage& spinner();
    // The device-health screen's verdict and row icons and its help link; the settings' theme choices.
    static const NamedImage& deviceSuccessIcon();
    static const NamedImage& deviceWarningIcon();
    static const NamedImage& successIcon();
    static const NamedImage& warningIcon();
    static const NamedImage& helpIcon();
    static const NamedImage& lightModeIcon();
    static const NamedImage& darkModeIcon();
    static const NamedImage& systemModeIcon();

    // Lookup by asset name, for interface files and the direct keys of text styles; none for an unknown name.
    static const NamedColor* colorNamed(std::string_view name);
    static const NamedImage* imageNamed(std::string_view name);
    static std::span<const NamedColor* const> allColors();
    static std::span<const NamedImage* const> allImages();
};

}  // namespace quarnel
