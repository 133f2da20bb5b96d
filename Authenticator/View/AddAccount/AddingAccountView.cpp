#include "Authenticator/View/AddAccount/AddingAccountView.h"

#include <QEvent>
#include <QPainter>

#include "Authenticator/View/Kit/Texts.h"
#include "ui_AddingAccountView.h"

namespace quarnel {

void AddingAccountView::loadInterfaceFile() {
    ui_.setUp(*this);
    addingAccountTextField = ui_->addingAccountTextField;
}

void AddingAccountView::setupView() {
    layer_.backgroundColor = viewModel_->backgroundColor;
    update();
    setPlainText(*addingAccountTextField, viewModel_->title);
    showTitleColour();
}

void AddingAccountView::showTitleColour() {
    // The background is the view model's choice: the title takes the text colour that reads on it.
    if (!addingAccountTextField || !layer_.backgroundColor) return;
    auto colours = addingAccountTextField->palette();
    colours.setColor(QPalette::WindowText, Palette::textColorOn(layer_.backgroundColor->resolvedFor(this)));
    addingAccountTextField->setPalette(colours);
}

void AddingAccountView::changeEvent(QEvent* event) {
    // A new scheme resolves the background again.
    if (event->type() == QEvent::PaletteChange) showTitleColour();
    QWidget::changeEvent(event);
}

void AddingAccountView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    layer_.paintBackground(painter, rect(), *this);
    QWidget::paintEvent(event);
}

}  // namespace quarnel
