#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"

namespace Ui {
class OpenLaptopLidView;
class OpenLaptopLidForAuthView;
}  // namespace Ui

namespace quarnel {

// Open the lid to use the fingerprint reader, or verify in the browser instead; shown during an account change.
class OpenLaptopLidView : public QWidget, public NibLoadable<std::shared_ptr<OpenLaptopLidViewModelProtocol>> {
    Q_OBJECT

public:
    explicit OpenLaptopLidView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> openLidTextField;
    QPointer<QLabel> continueTextField;
    QPointer<HoverButton> verifyButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void verifyInBrowserPressed();

private:
    CompiledInterfaceFile<Ui::OpenLaptopLidView> ui_;
};

// The same during a sign-in, with the account and the asking application, and cancel.
class OpenLaptopLidForAuthView : public QWidget,
                                 public NibLoadable<std::shared_ptr<OpenLaptopLidForAuthViewModelProtocol>> {
    Q_OBJECT

public:
    explicit OpenLaptopLidForAuthView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> openLaptopTextField;
    QPointer<QLabel> openLaptopTextMessage;
    QPointer<QLabel> emailTextField;
    QPointer<QLabel> appNameTextField;
    QPointer<HoverButton> verifyButton;
    QPointer<HoverButton> cancelButton;
    QPointer<QLabel> orgImage;
    QPointer<QLabel> personIcon;
    QPointer<QLabel> accountIcon;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void verifyPressed();
    void cancelPressed();

private:
    CompiledInterfaceFile<Ui::OpenLaptopLidForAuthView> ui_;
};

// The sign-in lid prompt as the single-sign-on host's own interface file would hold it. It has no view model:
// it fills its heading and button titles when it is awoken from its file and leaves the account fields as the
// file made them. Nothing shows it on this platform (the host has no windows), but it loads like the others.
class ExtensionOpenLaptopLidForAuthView : public QWidget, public NibAwakable {
    Q_OBJECT

public:
    explicit ExtensionOpenLaptopLidForAuthView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<HoverButton> verifyButton;
    QPointer<HoverButton> cancelButton;
    QPointer<QLabel> openLaptopTextField;
    QPointer<QLabel> emailTextField;
    QPointer<QLabel> appNameTextField;
    QPointer<QLabel> orgImage;

    // Sets the texts of the outlets the view holding it connected; the others are skipped.
    void awakeFromNib() override;
};

}  // namespace quarnel
