#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

// A plain view that paints a rounded background from its properties once applyStyle() has been called, reports
// the pointer entering and leaving and can show a pointer shape while over it. Main thread only.
class BaseView : public QWidget, public NibAwakable {
    Q_OBJECT

public:
    explicit BaseView(QWidget* parent = nullptr);

    QColor backgroundColor = Qt::transparent;
    // Kept for owners: applyStyle() sets no border width, so no border shows.
    QColor borderColor = Qt::transparent;
    qreal cornerRadius = 0;
    std::function<void(bool)> onHover;

    std::optional<Qt::CursorShape> cursorShape() const { return cursor_; }
    void setCursorShape(std::optional<Qt::CursorShape> shape);

    // Paints the background and corner radius from the properties from now on.
    void applyStyle();
    bool isStyled() const { return styled_; }

    void awakeFromNib() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<Qt::CursorShape> cursor_;
    bool styled_ = false;
};

// Shows the pointer shape while the pointer is over the control; none shows the parent's.
void showPointerShape(QWidget& control, std::optional<Qt::CursorShape> shape);

// Reports whether the pointer is over the control right now, through its own enter or leave handling; does
// nothing for a control that is not inside a window yet.
void reportPointerPosition(QWidget& control);

// Fades the view from opaque to transparent over one second, then calls the completion. The view stays where
// it is; removing it is the caller's business. From another thread it hands the fade to the main queue and
// returns at once.
void fadeOut(QWidget& view, std::function<void()> completion = {});

}  // namespace quarnel
