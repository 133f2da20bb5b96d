/*
 * Implements the concrete button cells, which differ in fill, bezel and title position. Colours
 * are held as pointers to named colours and resolved against the host while painting. Several
 * cells get their final colour only in awakeFromNib, so a cell made in code keeps its
 * constructor's colour until that runs. The title adjustments build on the standard rectangle and
 * its vertical mirror.
 */
#include "Authenticator/View/Controls/ButtonCells.h"

#include <QPainter>

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

// WCAG's least contrast for text.
constexpr double kReadableTitleContrast = 4.5;

// A colour change shows at once: the host repaints.
void recolor(const NamedColor*& slot, const NamedColor& color, CellButton& host) {
    // The slot keeps the address and not a copy, so the named colour must outlive the cell.
    slot = &color;
    host.update();
}

}  // namespace

CustomButtonCell::CustomButtonCell() : buttonColor(&Palette::backgroundColor()) {}

// Fills the whole frame and centres the title in it. It calls drawTitleIn directly, so overriding
// titleRect or drawTitle in a subclass would not affect this interior.
void CustomButtonCell::drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    const auto fill = buttonColor->resolvedFor(&host);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRectPath(frame, cornerRadius), fill);
    painter.restore();
    // A title in a colour made for the window's background (a margin button's outline grey, the blue of a
    // coloured title) cannot be read on a filled cell: it takes the text colour that reads on the fill.
    const auto title = host.resolvedTitleColor();
    (void)drawTitleIn(painter, frame, host,
                      contrastRatio(title, fill) >= kReadableTitleContrast ? title : Palette::textColorOn(fill));
}

// Paints nothing even when the host is not flat; the host still calls drawInterior afterwards.
void BorderlessButtonCell::drawBezel(QPainter& /*painter*/, const QRectF& /*frame*/, const CellButton& /*host*/) const {}

void CustomBlueButtonCell::awakeFromNib(CellButton& host) {
    recolor(buttonColor, Palette::primaryButtonColor(), host);
}

void AccountMenuButtonCell::awakeFromNib(CellButton& host) {
    recolor(buttonColor, Palette::accountMenuButtonColor(), host);
}

void RedRemoveButtonCell::awakeFromNib(CellButton& host) {
    recolor(buttonColor, Palette::redButtonColor(), host);
}

VelkAccountButtonCell::VelkAccountButtonCell()
    : buttonColor(&Palette::secondaryButtonColor()),
      cellColor(&Palette::backgroundColor()),
      titlesNeedAdjustment{localized("useAnotherAccount")} {}

void VelkAccountButtonCell::drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    drawFramedBezel(painter, frame, cellColor->resolvedFor(&host), buttonColor->resolvedFor(&host));
}

QRectF VelkAccountButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const {
    return titleRect(bounds, titleHeight, host.text());
}

QRectF VelkAccountButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const QString& title) const {
    // Mirroring moves the odd pixel of uneven centring from below the title to above it: in bounds
    // 30 high, a title 17 high goes from top 6 to top 7.
    auto rect = mirroredVertically(standardTitleRect(bounds, titleHeight), bounds);
    // Only an exact, case-sensitive match is moved up, here from 7 to 5.
    if (titlesNeedAdjustment.contains(title, Qt::CaseSensitive)) rect.translate(0, -2);
    return rect;
}

QRectF AnotherAccountButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const {
    return titleRect(bounds, titleHeight, host.text());
}

QRectF AnotherAccountButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const QString& title) const {
    // The base result is already mirrored, so this second mirror turns its upward shift into a
    // downward one. For bounds 30 high and a title 17 high, an unlisted title goes from 7 back to
    // 6.
    auto rect = mirroredVertically(VelkAccountButtonCell::titleRect(bounds, titleHeight, title), bounds);
    // A title adjusted in both steps goes from 5 to 8 in the mirror and then up to 7.
    if (titlesNeedAdjustment.contains(title, Qt::CaseSensitive)) rect.translate(0, -1);
    return rect;
}

CustomCheckMarkCell::CustomCheckMarkCell() : buttonColor(&Palette::warningTextColor()) {}

QRectF CustomCheckMarkCell::drawTitle(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    // The width is kept so that the centred title moves the full 3 to the right; narrowing the
    // rectangle by 3 would move it by only 1.5.
    return ButtonCell::drawTitle(painter, QRectF(frame.left() + 3, frame.top(), frame.width(), frame.height()), host);
}

// fillColor and textColor are the pair in use when painting, and they start with the secondary
// text colour on the background colour. The other members hold the colours for each look and its
// hover state.
DynamicButtonCell::DynamicButtonCell()
    : primaryFillColor(Palette::primaryButtonColor()),
      primaryTextColor(Palette::buttonTextColor()),
      primaryOnHoverFillColor(Palette::hoverButtonColor()),
      secondaryTextColor(Palette::secondaryButtonColor()),
      secondaryOnHoverTextColor(Palette::secondaryHoverButtonColor()),
      secondaryOnHoverFillColor(Palette::secondaryHoverButtonFillColor()),
      secondaryFillColor(Palette::backgroundColor()),
      textColor(&Palette::secondaryButtonColor()),
      fillColor(&Palette::backgroundColor()) {}

void DynamicButtonCell::awakeFromNib(CellButton& host) {
    // Changes the fill alone; textColor, which drawBezel also uses, keeps its value.
    recolor(fillColor, Palette::primaryButtonColor(), host);
}

void DynamicButtonCell::drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    drawFramedBezel(painter, frame, fillColor->resolvedFor(&host), textColor->resolvedFor(&host));
}

void DynamicButtonCell::drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    if (isPrimary) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Painted over the bezel, which the host has already drawn, and before the title. A frame
        // 100 wide at x 0 is filled from 2 to 98 over its full height, with corners of radius 4.
        painter.fillPath(roundedRectPath(QRectF(frame.left() + 2, frame.top(), frame.width() - 4, frame.height()), 4),
                         fillColor->resolvedFor(&host));
        painter.restore();
    }
    ButtonCell::drawInterior(painter, frame, host);
}

QRectF DynamicButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& /*host*/) const {
    // When the space around the title divides evenly the mirror changes nothing: a title 18 high
    // in bounds 30 high stays at top 6.
    return mirroredVertically(standardTitleRect(bounds, titleHeight), bounds);
}

}  // namespace quarnel
