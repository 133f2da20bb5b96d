/*
 * Lets a line edit take its border, focus ring and text position from a cell chosen by class name.
 * The cell only computes and draws; CellTextField turns the cell's interior rectangle into text
 * margins whenever the cell or the field's size changes. Without a cell it is an ordinary
 * QLineEdit with its own frame.
 */
#include "Authenticator/View/Controls/TextFieldCells.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

QRectF TextFieldCell::interiorRect(const QRectF& titleRect, qreal /*cellHeight*/) const {
    return titleRect;
}

QColor TextFieldCell::borderColor() {
    return QColor(193, 193, 200);
}

void TextFieldCell::drawBorder(QPainter& painter, const QRectF& frame) const {
    const auto path = roundedRectPath(frame, 4);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipped to the path, the stroke shows its inner half: the border stays inside the frame.
    painter.setClipPath(path, Qt::IntersectClip);
    painter.strokePath(path, QPen(borderColor(), borderWidth_));
    painter.restore();
}

void TextFieldCell::drawFocusRing(QPainter& painter, const QRectF& frame, const QWidget& host) const {
    drawFocusIndicator(painter, frame, 4, host);
}

// Centres the text vertically: a title rectangle 30 high and a cell height of 18 put the top 6
// lower. The left edge moves by 3 while the width is kept.
QRectF CenteredTextFieldCell::interiorRect(const QRectF& titleRect, qreal cellHeight) const {
    return {titleRect.left() + 3, titleRect.top() + (titleRect.height() - cellHeight) / 2, titleRect.width(),
            cellHeight};
}

CellTextField::CellTextField(QWidget* parent) : QLineEdit(parent) {}

CellTextField::~CellTextField() = default;

void CellTextField::setCellClass(const QString& className) {
    cellClass_ = className;
    if (className == QLatin1String("CenteredTextFieldCell")) {
        cell_ = std::make_unique<CenteredTextFieldCell>();
    } else if (className == QLatin1String("CustomTextFieldCell")) {
        cell_ = std::make_unique<CustomTextFieldCell>();
    } else {
        // Any other name, including an empty one, removes the cell and brings back the standard
        // frame.
        cell_.reset();
    }
    // The cell draws the frame.
    setFrame(!cell_);
    placeText();
    update();
}

void CellTextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeText();
}

// For a 100 by 30 field with border width 1, a font height of 15.2 gives a cell height of 18.
// CenteredTextFieldCell then returns left 4, top 6 and bottom 24 against a title rectangle
// starting at 1, so the margins are 3 left, 6 top and 6 bottom.
void CellTextField::placeText() {
    if (!cell_) return setTextMargins(0, 0, 0, 0);
    const QRectF title = QRectF(rect()).adjusted(cell_->borderWidth(), 0, -cell_->borderWidth(), 0);
    const auto interior = cell_->interiorRect(title, std::ceil(QFontMetricsF(font()).height()) + 2);
    // A line edit cannot draw above its own top: a text taller than the field keeps the top.
    const auto top = std::max(0, qRound(interior.top() - title.top()));
    // Limited to 0 like the top, since a text taller than the field would give a negative margin.
    const auto bottom = std::max(0, qRound(title.bottom() - interior.bottom()));
    setTextMargins(qRound(interior.left() - title.left()), top, 0, bottom);
}

void CellTextField::paintEvent(QPaintEvent* event) {
    // The line edit paints first, so that its own background does not cover the border and ring.
    QLineEdit::paintEvent(event);
    if (!cell_) return;
    QPainter painter(this);
    cell_->drawBorder(painter, rect());
    if (hasFocus()) cell_->drawFocusRing(painter, rect(), *this);
}

}  // namespace quarnel
