#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/ViewController/WindowController.h"

namespace Ui {
class TermsAndConditionsWindowController;
}  // namespace Ui

namespace quarnel {

// A window that shows a terms text in a bordered scroll view with a close button. Nothing opens it today: the
// about window's terms link opens the terms page instead.
class TermsAndConditionsWindowController : public WindowController {
    Q_OBJECT

public:
    using WindowController::WindowController;

    QPointer<HoverButton> closeButton;
    QPointer<QScrollArea> scrollView;
    QPointer<QTextEdit> textView;

    void loadInterfaceFile() override;
    void windowDidLoad() override;

public Q_SLOTS:
    void closeWindow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CompiledInterfaceFile<Ui::TermsAndConditionsWindowController> ui_;
};

}  // namespace quarnel
