#pragma once

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

class CellButton;
class NamedColor;

// How a button draws: its bezel, then its interior (by default the title). Qt has no cells; a cell is a small
// painter object that its host button holds. An interface file picks one with the host's `cellClass` property.
class ButtonCell {
public:
    virtual ~ButtonCell() = default;

    virtual void drawBezel(QPainter& painter, const QRectF& frame, const CellButton& host) const;
    virtual void drawInterior(QPainter& painter, const QRectF& frame, const CellButton& host) const;
    // Draws the host's title into the rectangle and answers where it went.
    virtual QRectF drawTitle(QPainter& painter, const QRectF& frame, const CellButton& host) const;
    // The same in a colour the cell chooses.
    static QRectF drawTitleIn(QPainter& painter, const QRectF& frame, const CellButton& host, const QColor& color);
    // Where the title goes in the bounds, for a title line `titleHeight` high.
    virtual QRectF titleRect(const QRectF& bounds, qreal titleHeight, const CellButton& host) const;
    // The set-up a cell does once its interface file has been read (the loader's awake pass, through the host).
    virtual void awakeFromNib(CellButton& host);

    // The title rectangle before any cell's adjustment: the bounds less 2 on each side, one line high, centred
    // with its top rounded down.
    static QRectF standardTitleRect(const QRectF& bounds, qreal titleHeight);
    // The rectangle mirrored top to bottom inside the bounds; x, width and height stay.
    static QRectF mirroredVertically(const QRectF& rect, const QRectF& bounds);
};

// The cell classes an interface file may name, by class name.
class ButtonCellRegistry {
public:
    using Factory = std::function<std::unique_ptr<ButtonCell>()>;

    static ButtonCellRegistry& shared();
    void add(const QString& className, Factory factory);
    template <class Cell>
    void add(const QString& className) {
        add(className, [] { return std::make_unique<Cell>(); });
    }
    // None for an unknown class.
    std::unique_ptr<ButtonCell> make(const QString& className) const;

private:
    ButtonCellRegistry();
    ~ButtonCellRegistry();
    struct Entries;
    const std::unique_ptr<Entries> entries_;
};

// A push button drawn by its cell; without a cell it is a standard push button. A `flat` button has no standard
// bezel. The title is drawn in `titleColor` (the palette's button text when none), centred. Main thread only.
class CellButton : public QPushButton, public NibAwakable {
    Q_OBJECT
    Q_PROPERTY(QString cellClass READ cellClass WRITE setCellClass)

public:
    explicit CellButton(QWidget* parent = nullptr);
    ~CellButton() override;

    QString cellClass() const { return cellClass_; }
    // Makes a new cell of the class; an unknown class leaves the button without one.
    void setCellClass(const QString& className);
    void setCell(std::unique_ptr<ButtonCell> cell);
    ButtonCell* cell() const { return cell_.get(); }
    // The cell as its class; null when the button has another or none.
    template <class Cell>
    Cell* cell() const {
        return dynamic_cast<Cell*>(cell_.get());
    }

    const NamedColor* titleColor() const { return titleColor_; }
    void setTitleColor(const NamedColor* color);
    QColor resolvedTitleColor() const;

    // Layer-backed once set up; a button made in code has none and skips layer operations.
    const std::optional<Layer>& layer() const { return layer_; }
    void setWantsLayer() {
        if (!layer_) layer_.emplace();
    }

    // The cell's awake step.
    void awakeFromNib() override;

protected:
    Layer* mutableLayer() { return layer_ ? &*layer_ : nullptr; }
    void paintEvent(QPaintEvent* event) override;

private:
    QString cellClass_;
    std::unique_ptr<ButtonCell> cell_;
    const NamedColor* titleColor_ = nullptr;
    std::optional<Layer> layer_;
};

}  // namespace quarnel
