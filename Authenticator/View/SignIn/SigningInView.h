#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class SigningInView;
}  // namespace Ui

namespace quarnel {

// The signing-in screen shows nothing of its own.
struct SigningInViewModel {};

// "Verifying your identity" with a spinner while the device answers the challenge.
class SigningInView : public QWidget, public NibLoadable<SigningInViewModel> {
    Q_OBJECT

public:
    explicit SigningInView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> signingInTextField;

    void loadInterfaceFile() override;
    void setupView() override;

private:
    CompiledInterfaceFile<Ui::SigningInView> ui_;
};

}  // namespace quarnel
