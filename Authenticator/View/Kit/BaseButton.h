#pragma once

#include <QColor>
#include <QPushButton>

#include <functional>
#include <optional>

#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

// A push button that adds fixed margins to its natural size, reports the pointer entering and leaving and can
// show a pointer shape while over it. The colour, border, corner and underline values are kept for owners; the
// button draws as a standard push button. Main thread only.
class BaseButton : public QPushButton, public NibAwakable {
    Q_OBJECT
    Q_PROPERTY(qreal horizontalMargin MEMBER horizontalMargin)
    Q_PROPERTY(qreal verticalMargin MEMBER verticalMargin)

public:
    explicit BaseButton(QWidget* parent = nullptr);

    QColor textColor;
    QColor backgroundColor = Qt::transparent;
    QColor borderColor = Qt::transparent;
    qreal cornerRadius = 0;
    qreal borderWidth = 0;
    bool isUnderlined = false;
    qreal horizontalMargin = 30;
    qreal verticalMargin = 20;
    std::function<void(bool)> onHover;

    std::optional<Qt::CursorShape> cursorShape() const { return cursor_; }
    void setCursorShape(std::optional<Qt::CursorShape> shape);

    QSize sizeHint() const override;
    // Reports at once whether the pointer is over the button.
    void awakeFromNib() override;

protected:
    // The push button's own size, before margins.
    virtual QSize naturalSize() const { return QPushButton::sizeHint(); }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<Qt::CursorShape> cursor_;
};

}  // namespace quarnel
