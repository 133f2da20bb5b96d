#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

// The signing-in screen shows nothing of its own.
struct SigningInViewModel {};

// "Verifying your identity" with a spinner while the device answers the challenge.
class SigningInView : public QWidget, public NibLoadable<SigningInViewModel> {
    Q_OBJECT

public:
    explicit SigningInView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> signingInTextField;

    void connectOutlets(OutletBinder& outlets) override;
    void setupView() override;
};

}  // namespace quarnel
