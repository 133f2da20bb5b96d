#include "Authenticator/View/AddAccount/AddingAccountView.h"

#include <QPainter>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

void AddingAccountView::connectOutlets(OutletBinder& outlets) {
    outlets.bind(addingAccountTextField, "addingAccountTextField");
}

void AddingAccountView::setupView() {
    layer_.backgroundColor = viewModel_->backgroundColor;
    update();
    setPlainText(*addingAccountTextField, viewModel_->title);
}

void AddingAccountView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    layer_.paintBackground(painter, rect(), *this);
    QWidget::paintEvent(event);
}

}  // namespace quarnel
