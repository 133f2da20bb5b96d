#pragma once

#include <QString>
#include <QStringList>

#include "Authenticator/View/Controls/ButtonCell.h"

namespace quarnel {

class NamedColor;

// Fills its frame with `buttonColor` in a rounded rectangle and draws the title over the whole frame; the image is
// not drawn.
class CustomButtonCell : public ButtonCell {
public:
    CustomButtonCell();

    const NamedColor* buttonColor;
    qreal cornerRadius = 4;

    void drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
};

// Draws no bezel.
class BorderlessButtonCell : public CustomButtonCell {
public:
    void drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
};

// The coloured cells take their colour when their interface file is read.
class CustomBlueButtonCell : public CustomButtonCell {
public:
    void awakeFromNib(CellButton& host) override;
};

class AccountMenuButtonCell : public CustomButtonCell {
public:
    void awakeFromNib(CellButton& host) override;
};

class RedRemoveButtonCell : public CustomButtonCell {
public:
    void awakeFromNib(CellButton& host) override;
};

// A framed cell (fill `cellColor`, stroke `buttonColor`) whose title sits mirrored in its bounds, 2 higher for the
// titles that need it.
class VelkAccountButtonCell : public ButtonCell {
public:
    VelkAccountButtonCell();

    const NamedColor* buttonColor;
    const NamedColor* cellColor;
    const QStringList titlesNeedAdjustment;

    void drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
    QRectF titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const override;
    // The same arithmetic for a given title.
    QRectF titleRect(const QRectF& bounds, qreal titleHeight, const QString& title) const;
};

// Mirrors its base cell's rectangle once more, so the two mirrorings cancel, and adjusts by 1 for the titles that
// need it.
class AnotherAccountButtonCell : public VelkAccountButtonCell {
public:
    using VelkAccountButtonCell::titleRect;
    QRectF titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const override;
    QRectF titleRect(const QRectF& bounds, qreal titleHeight, const QString& title) const;
};

// Draws its title 3 further right.
class CustomCheckMarkCell : public ButtonCell {
public:
    CustomCheckMarkCell();

    // Kept for the interface files; the drawing does not read it.
    const NamedColor* buttonColor;

    QRectF drawTitle(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
};

// The cell of the dynamic button: framed (fill `fillColor`, stroke `textColor`), filled inside when primary, its
// title mirrored in its bounds.
class DynamicButtonCell : public ButtonCell {
public:
    DynamicButtonCell();

    // The family's colours, kept for the interface files; the drawing reads textColor and fillColor.
    const NamedColor& primaryFillColor;
    const NamedColor& primaryTextColor;
    const NamedColor& primaryOnHoverFillColor;
    const NamedColor& secondaryTextColor;
    const NamedColor& secondaryOnHoverTextColor;
    const NamedColor& secondaryOnHoverFillColor;
    const NamedColor& secondaryFillColor;
    const qreal cornerRadius = 4;
    const NamedColor* textColor;
    const NamedColor* fillColor;
    bool isPrimary = false;

    void awakeFromNib(CellButton& host) override;
    void drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
    void drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const override;
    QRectF titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const override;
};

}  // namespace quarnel
