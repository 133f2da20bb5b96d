#pragma once

#include <QLineEdit>

#include <memory>

namespace quarnel {

class CellTextField;

// How a text field draws its frame and focus ring: a rounded grey border of the cell's width, clipping what
// the field draws, and the one-point ring in "SelectRingColor" around the whole frame while focused.
class TextFieldCell {
public:
    explicit TextFieldCell(qreal borderWidth) : borderWidth_(borderWidth) {}
    virtual ~TextFieldCell() = default;

    qreal borderWidth() const { return borderWidth_; }
    // Where the field's text goes inside its title rectangle; unchanged by default.
    virtual QRectF interiorRect(const QRectF& titleRect, qreal cellHeight) const;

    void drawBorder(QPainter& painter, const QRectF& frame) const;
    void drawFocusRing(QPainter& painter, const QRectF& frame, const QWidget& host) const;

    // The border's grey, the same in both schemes.
    static QColor borderColor();

private:
    qreal borderWidth_;
};

// A border of 2 and the text centred vertically, 3 in from the left.
class CenteredTextFieldCell : public TextFieldCell {
public:
    CenteredTextFieldCell() : TextFieldCell(2) {}
    // (T.x + 3, T.y + (T.height - h) / 2, T.width, h): a text taller than its rectangle starts above it.
    QRectF interiorRect(const QRectF& titleRect, qreal cellHeight) const override;
};

// A border of 1.
class CustomTextFieldCell : public TextFieldCell {
public:
    CustomTextFieldCell() : TextFieldCell(1) {}
};

// A line edit drawn by its text-field cell, picked by an interface file with `cellClass`
// ("CenteredTextFieldCell" or "CustomTextFieldCell"); without one it is a standard line edit.
class CellTextField : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString cellClass READ cellClass WRITE setCellClass)

public:
    explicit CellTextField(QWidget* parent = nullptr);
    ~CellTextField() override;

    QString cellClass() const { return cellClass_; }
    void setCellClass(const QString& className);
    const TextFieldCell* cell() const { return cell_.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeText();

    QString cellClass_;
    std::unique_ptr<TextFieldCell> cell_;
};

}  // namespace quarnel
