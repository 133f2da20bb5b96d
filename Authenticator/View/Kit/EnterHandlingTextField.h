#pragma once

#include <QLineEdit>

#include <functional>

namespace quarnel {

// A text field that reports Return through onEnter instead of handling it: with onEnter set, Return runs it
// once and nothing else happens (no returnPressed, no editingFinished); without it the field behaves as a plain
// line edit. Main thread only.
class EnterHandlingTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit EnterHandlingTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}

    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quarnel
