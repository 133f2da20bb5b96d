#pragma once

#include <QLabel>

#include "Authenticator/View/Controls/Layer.h"

namespace quarnel {

// A label drawn over a layer (a rounded background), as the org's one-letter badge is.
class BadgeLabel : public QLabel {
    Q_OBJECT

public:
    explicit BadgeLabel(QWidget* parent = nullptr) : QLabel(parent) {}

    Layer layer;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quarnel
