#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/SignIn/AccountVerifiedViewModel.h"

namespace quarnel {

// "Your identity has been verified", where to go back to, and done.
class AccountVerifiedView : public QWidget, public NibLoadable<std::shared_ptr<const AccountVerifiedViewModelProtocol>> {
    Q_OBJECT

public:
    explicit AccountVerifiedView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> identityVerifiedTextField;
    QPointer<QLabel> returnToAppTextField;
    QPointer<QLabel> emailAddress;
    QPointer<QWidget> personIcon;
    QPointer<HoverButton> accountVerifiedButton;

    void connectOutlets(OutletBinder& outlets) override;
    void setupView() override;

public Q_SLOTS:
    void donePressed();
};

}  // namespace quarnel
