/*
 * Draws push buttons through replaceable cell objects and keeps the table that creates those cells
 * by class name. Setting a host's cell class asks the registry for a new cell, which the host owns
 * and later wakes through awakeFromNib. On each paint the host calls the cell's bezel and interior
 * steps, between the background and border of its optional layer. The default interior asks
 * titleRect for a place and then drawTitle for the text, so a cell can override either one alone.
 */
#include "Authenticator/View/Controls/ButtonCell.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>
#include <mutex>

#include "Authenticator/View/Controls/ButtonCells.h"
#include "Authenticator/View/Kit/FocusIndicator.h"

namespace quarnel {

void ButtonCell::drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    if (host.isFlat()) return;
    QStyleOptionButton option;
    option.initFrom(&host);
    // The style option takes whole pixels, so a fractional frame is rounded.
    option.rect = frame.toRect();
    // initFrom covers general widget state such as enabled and focus, but not whether a button is
    // pressed.
    if (host.isDown()) option.state |= QStyle::State_Sunken;
    host.style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, &host);
}

void ButtonCell::drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    // The font's line height, not the height of this particular title, sets the rectangle, so
    // titles in one font share a baseline.
    const QFontMetricsF metrics(host.font());
    (void)drawTitle(painter, titleRect(frame, metrics.height(), host), host);
}

QRectF ButtonCell::drawTitle(QPainter& painter, const QRectF& frame, const CellButton& host) const {
    return drawTitleIn(painter, frame, host, host.resolvedTitleColor());
}

QRectF ButtonCell::drawTitleIn(QPainter& painter, const QRectF& frame, const CellButton& host, const QColor& color) {
    // Save and restore keep this font and pen from reaching the border and focus indicator painted
    // afterwards.
    painter.save();
    painter.setFont(host.font());
    painter.setPen(color);
    painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, host.text());
    painter.restore();
    return frame;
}

QRectF ButtonCell::titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& /*host*/) const {
    return standardTitleRect(bounds, titleHeight);
}

void ButtonCell::awakeFromNib(CellButton& /*host*/) {}

QRectF ButtonCell::standardTitleRect(const QRectF& bounds, qreal titleHeight) {
    // In bounds of 100 by 30 at the origin, a title 17 high leaves 13, and half of that, 6.5,
    // rounds down to a top of 6. The result is x 2, y 6, width 96, height 17.
    const qreal top = bounds.top() + std::floor((bounds.height() - titleHeight) / 2);
    return {bounds.left() + 2, top, bounds.width() - 4, titleHeight};
}

QRectF ButtonCell::mirroredVertically(const QRectF& rect, const QRectF& bounds) {
    // The gap above becomes the gap below. With bounds 30 high, a rectangle 17 high at top 6 moves
    // to 30 - (17 + 6) = 7; an evenly centred one stays where it is.
    const qreal y = bounds.top() + bounds.height() - (rect.height() + (rect.top() - bounds.top()));
    return {rect.left(), y, rect.width(), rect.height()};
}

struct ButtonCellRegistry::Entries {
    mutable std::mutex mutex;
    QHash<QString, Factory> factories;
};

ButtonCellRegistry::ButtonCellRegistry() : entries_(std::make_unique<Entries>()) {
    // These strings are the names that interface files write, so renaming a class must not change
    // its string alone.
    add<CustomButtonCell>(QStringLiteral("CustomButtonCell"));
    add<BorderlessButtonCell>(QStringLiteral("BorderlessButtonCell"));
    add<CustomBlueButtonCell>(QStringLiteral("CustomBlueButtonCell"));
    add<AccountMenuButtonCell>(QStringLiteral("AccountMenuButtonCell"));
    add<RedRemoveButtonCell>(QStringLiteral("RedRemoveButtonCell"));
    add<VelkAccountButtonCell>(QStringLiteral("VelkAccountButtonCell"));
    add<AnotherAccountButtonCell>(QStringLiteral("AnotherAccountButtonCell"));
    add<CustomCheckMarkCell>(QStringLiteral("CustomCheckMarkCell"));
    add<DynamicButtonCell>(QStringLiteral("DynamicButtonCell"));
}

// Defined here because destroying the unique_ptr needs the complete Entries type, which the header
// only declares.
ButtonCellRegistry::~ButtonCellRegistry() = default;

ButtonCellRegistry& ButtonCellRegistry::shared() {
    // Created on first use and never deleted, so it can still be used while other static objects
    // are destroyed at exit.
    static auto* registry = new ButtonCellRegistry();
    return *registry;
}

void ButtonCellRegistry::add(const QString& className, Factory factory) {
    std::lock_guard lock(entries_->mutex);
    // Registering a name again replaces its earlier factory.
    entries_->factories.insert(className, std::move(factory));
}

std::unique_ptr<ButtonCell> ButtonCellRegistry::make(const QString& className) const {
    Factory factory;
    {
        // The lock covers only the lookup. The factory is copied and run after release, so it may
        // call the registry itself without deadlocking on this non-recursive mutex.
        std::lock_guard lock(entries_->mutex);
        const auto found = entries_->factories.constFind(className);
        if (found == entries_->factories.constEnd()) return nullptr;
        factory = *found;
    }
    return factory();
}

CellButton::CellButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

CellButton::~CellButton() = default;

void CellButton::setCellClass(const QString& className) {
    // The name is kept even when no cell is found for it, so cellClass() alone does not prove that
    // a cell exists.
    cellClass_ = className;
    setCell(ButtonCellRegistry::shared().make(className));
}

void CellButton::setCell(std::unique_ptr<ButtonCell> cell) {
    // The old cell is destroyed here, so pointers taken from cell() become invalid. The new cell's
    // awakeFromNib is not called; one set after the awake pass keeps its constructor's colours
    // until that is done.
    cell_ = std::move(cell);
    update();
}

void CellButton::setTitleColor(const NamedColor* color) {
    // Only the pointer is stored, so the colour must outlive its use by this button; null goes
    // back to the palette.
    titleColor_ = color;
    update();
}

QColor CellButton::resolvedTitleColor() const {
    return titleColor_ ? titleColor_->resolvedFor(this) : palette().color(QPalette::ButtonText);
}

void CellButton::awakeFromNib() {
    if (cell_) cell_->awakeFromNib(*this);
}

void CellButton::paintEvent(QPaintEvent* event) {
    // Any one of a cell, a layer or a title colour moves the button to the custom path; with none,
    // Qt paints it.
    if (!cell_ && !layer_ && !titleColor_) {
        QPushButton::paintEvent(event);
        // The kit's indicator, as on its other buttons, over what the base style shows; the kit's style draws it
        // on a flat one.
        if (hasFocus() && !isFlat()) {
            QPainter painter(this);
            drawFocusIndicator(painter, rect(), 4, *this);
        }
        return;
    }
    // Without a cell of its own the button draws as the plain cell does: the standard bezel and a centred title.
    static const ButtonCell plainCell;
    // Both choices are existing objects, so this binds a reference and copies no cell.
    const auto& cell = cell_ ? *cell_ : plainCell;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The order is the stacking order: the background lies under the bezel and title, the border
    // covers their edges, and the focus indicator stays on top.
    if (layer_) layer_->paintBackground(painter, bounds, *this);
    cell.drawBezel(painter, bounds, *this);
    cell.drawInterior(painter, bounds, *this);
    if (layer_) layer_->paintBorder(painter, bounds, *this);
    if (hasFocus()) drawFocusIndicator(painter, bounds, 4, *this);
}

}  // namespace quarnel
