#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "Authenticator/View/Controls/ButtonCell.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

// Views that only interface files make: no code creates, shows or answers them. Each fills its texts and styles
// its buttons when its interface file has been read (the loader's awake pass); made in code, it stays empty.
// Their outlets are connected by the view whose interface file holds them; a view left with one unconnected stays
// as the file made it.

namespace quarnel {

class AccountMenuButtonCell;

class AccountMenuView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<CellButton> removeAccountButton;
    QPointer<CellButton> userVerificationButton;
    QPointer<QFrame> separator;
    // Kept for the interface files; not read.
    bool smallState = true;
    AccountMenuButtonCell* removeAccountButtonCell() const;
    AccountMenuButtonCell* userVerificationButtonCell() const;
    void awakeFromNib() override;
};

class SmallAccountMenuView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<CellButton> deleteAccountButton;
    AccountMenuButtonCell* deleteAccountButtonCell() const;
    void awakeFromNib() override;
};

class AddAccountView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> addAnAccount;
    QPointer<QLabel> securelySignInTextField;
    QPointer<QLabel> schoolResourcesTextField;
    QPointer<HoverButton> addAccountButton;
    void awakeFromNib() override;
};

class AccountNotFoundView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> accountNotFoundTitle;
    QPointer<QLabel> accountMissingTextField;
    QPointer<QLabel> accountMissingTextFieldTwo;
    QPointer<QLabel> continueTextField;
    QPointer<HoverButton> addAccountButton;
    QPointer<HoverButton> cancelButton;
    void awakeFromNib() override;
};

class EnableExtraVerificationView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> enableExtraVerificationTextField;
    QPointer<QLabel> userPromptTextField;
    QPointer<HoverButton> enableButton;
    QPointer<HoverButton> notNowButton;
    void awakeFromNib() override;
};

class DeviceNotSupportedView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> deviceNotSupportedTitle;
    QPointer<QLabel> deviceNotSupportedDescription;
    QPointer<HoverButton> confirmButton;
    void awakeFromNib() override;
};

// A settings view for interface files, apart from the settings screen: its theme and reporting controls get
// neither state nor action from code.
class SettingsView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> settingsTitle;
    QPointer<QLabel> themeTitle;
    QPointer<QAbstractButton> lightImageButton;
    QPointer<QAbstractButton> lightRadioButton;
    QPointer<QAbstractButton> darkImageButton;
    QPointer<QAbstractButton> darkRadioButton;
    QPointer<QAbstractButton> systemImageButton;
    QPointer<QAbstractButton> systemRadioButton;
    QPointer<HoverButton> backButton;
    QPointer<QLabel> improveTitle;
    QPointer<CellButton> reportingToggleButton;
    QPointer<QLabel> reportingToggleButtonText;
    void awakeFromNib() override;
};

}  // namespace quarnel
