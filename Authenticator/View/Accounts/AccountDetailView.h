#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Accounts/AccountDetailViewModel.h"
#include "Authenticator/View/Kit/AlertOverlay.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class AccountDetailView;
}  // namespace Ui

namespace quarnel {

// One account: org logo, user name, e-mail and org host, whether it is its org's default account, the buttons to
// make it the default, to change its fingerprint setting and to remove it, and at most one warning banner.
// Main thread only.
class AccountDetailView : public QWidget, public NibLoadable<std::shared_ptr<AccountDetailViewModelProtocol>> {
    Q_OBJECT

public:
    explicit AccountDetailView(QWidget* parent = nullptr);

    QPointer<QLabel> orgImage;
    QPointer<QLabel> name;
    QPointer<QLabel> email;
    QPointer<QLabel> orgDomain;
    QPointer<HoverButton> backButton;
    QPointer<BaseView> defaultStatusWrapper;
    QPointer<QWidget> defaultButtonTooltip;
    QPointer<QLabel> defaultButtonTooltipTextField;
    QPointer<HoverButton> removeAccountButton;
    QPointer<HoverButton> updateUVButton;
    QPointer<QFrame> orgImageBox;
    QPointer<QWidget> accountInfoBox;
    QPointer<QWidget> isDefaultView;
    QPointer<QLabel> isDefaultLabel;
    QPointer<HoverButton> setAsDefaultButton;
    QPointer<QWidget> updateUVDisabledTooltip;
    QPointer<QLabel> updateUVDisabledTooltipTextField;
    QPointer<QWidget> content;
    QPointer<AlertOverlay> currentAlert;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void backPressed();
    void setAsDefaultPressed();
    void updateUVPressed();
    void removeAccountPressed();

protected:
    void didBind() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows a tip just above its anchor, over everything else.
    void showTip(QWidget& tip, const QWidget& anchor, bool shown);

    CompiledInterfaceFile<Ui::AccountDetailView> ui_;
};

}  // namespace quarnel
