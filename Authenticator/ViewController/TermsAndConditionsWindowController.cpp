#include "Authenticator/ViewController/TermsAndConditionsWindowController.h"

#include <QApplication>
#include <QPainter>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_TermsAndConditionsWindow.h"

namespace quarnel {

void TermsAndConditionsWindowController::loadInterfaceFile() {
    ui_.setUp(*this);
    closeButton = ui_->closeButton;
    scrollView = ui_->scrollView;
    textView = ui_->textView;
}

void TermsAndConditionsWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    // A white page in both schemes, as printed terms are.
    auto colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    setPalette(colors);
    setAutoFillBackground(true);
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setAccessibleName(localized("termsAndConditions"));
    textView->setAccessibleName(localized("termsAndConditions"));
    scrollView->setContentsMargins(1, 1, 1, 1);
    closeButton->applyPrimaryStyle();
    closeButton->setText(localized("close"));
    textView->document()->setDocumentMargin(10);
    // The page is white in both schemes, so the focus indicator around it takes the light scheme's colours.
    AppearanceManager::forceScheme(scrollView, ColorScheme::light);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (before == textView || now == textView) update();
    });
}

void TermsAndConditionsWindowController::paintEvent(QPaintEvent* event) {
    WindowController::paintEvent(event);
    if (!scrollView) return;
    // The scroll view's border: light grey, width 1, radius 5.
    QPainter painter(this);
    Layer border;
    border.borderColor = &systemLightGrayColor();
    border.borderWidth = 1;
    border.cornerRadius = 5;
    border.paintBorder(painter, QRectF(scrollView->geometry()).adjusted(-1, -1, 1, 1), *this);
    // The text takes the focus to scroll by keys; the indicator goes around the border, where the page leaves
    // room for it.
    if (textView && textView->hasFocus()) {
        drawFocusIndicator(painter, QRectF(scrollView->geometry()).adjusted(-4, -4, 4, 4), 5, *textView);
    }
}

void TermsAndConditionsWindowController::closeWindow() {
    close();
}

}  // namespace quarnel
