#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class AccountAddedView;
}  // namespace Ui

namespace quarnel {

// What the confirmation shows. The two badges show only when they have a text.
struct AccountAddedViewModel {
    QString title;
    QString message;
    QString email;
    std::optional<QString> touchIDEnabled;
    std::optional<QString> isDefaultAccount;

    // Without a title or message the screen says that the account was added and to keep the application
    // installed; given ones are shown as they are.
    AccountAddedViewModel(QString email, std::optional<QString> title, std::optional<QString> message,
                          bool isTouchIDEnabled, bool isDefault);
};

// The end of the add-account road; it has no buttons, the flow moves on by itself.
class AccountAddedView : public QWidget, public NibLoadable<AccountAddedViewModel> {
    Q_OBJECT

public:
    explicit AccountAddedView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> title;
    QPointer<QLabel> message;
    QPointer<QLabel> emailAddress;
    QPointer<QFrame> touchIDEnabledBox;
    QPointer<QLabel> touchIDEnabledLabel;
    QPointer<QFrame> defaultAccountBox;
    QPointer<QLabel> defaultAccountLabel;

    void loadInterfaceFile() override;
    void setupView() override;

private:
    CompiledInterfaceFile<Ui::AccountAddedView> ui_;
};

}  // namespace quarnel
