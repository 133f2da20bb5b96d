/*
 * Declares the widget that shows a finished identity check. The interface file supplies the child
 * widgets, setupView fills them from the view model, and the done slot answers through that same
 * model, which the view holds as const.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/SignIn/AccountVerifiedViewModel.h"

namespace Ui {
class AccountVerifiedView;
}  // namespace Ui

namespace quarnel {

// "Your identity has been verified", where to go back to, and done.
class AccountVerifiedView : public QWidget, public NibLoadable<std::shared_ptr<const AccountVerifiedViewModelProtocol>> {
    Q_OBJECT

public:
    explicit AccountVerifiedView(QWidget* parent = nullptr) : QWidget(parent) {}

    // Null until loadInterfaceFile connects them; a QPointer also turns null when its widget is
    // destroyed.
    QPointer<QLabel> identityVerifiedTextField;
    QPointer<QLabel> returnToAppTextField;
    QPointer<QLabel> emailAddress;
    QPointer<QWidget> personIcon;
    QPointer<HoverButton> accountVerifiedButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void donePressed();

private:
    CompiledInterfaceFile<Ui::AccountVerifiedView> ui_;
};

}  // namespace quarnel
