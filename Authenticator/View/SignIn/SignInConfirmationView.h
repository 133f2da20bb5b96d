#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/SignIn/SignInConfirmationViewModel.h"

namespace Ui {
class SignInConfirmationView;
}  // namespace Ui

namespace quarnel {

// "Are you trying to sign in?" with the account, its org and the asking application, and yes and no. The same
// screen without buttons stands behind the fingerprint prompt. Drawn in the application's scheme, as the screens
// before and after it are. The person icon and the application's first-letter badge only decorate the texts
// beside them and are hidden from screen readers.
class SignInConfirmationView : public QWidget, public NibLoadable<std::shared_ptr<SignInConfirmationViewModelProtocol>> {
    Q_OBJECT

public:
    explicit SignInConfirmationView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> orgLogo;
    QPointer<QLabel> appFirstCharLogo;
    QPointer<QLabel> userNameLabel;
    QPointer<QLabel> appNameLabel;
    QPointer<QLabel> orgURLLabel;
    QPointer<QLabel> signInTextField;
    QPointer<HoverButton> confirmButton;
    QPointer<HoverButton> denyButton;
    QPointer<QLabel> personIcon;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void yesPressed();
    void noPressed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CompiledInterfaceFile<Ui::SignInConfirmationView> ui_;
};

}  // namespace quarnel
