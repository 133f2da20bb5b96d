#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelViewModel.h"

namespace Ui {
class SignInUsingQuarnelView;
}  // namespace Ui

namespace quarnel {

// How a sign-in works, with next, back and the crash-report opt-in. The opt-in's box always draws in the light
// scheme, and is hidden when an administrator decides.
class SignInUsingQuarnelView : public QWidget,
                               public NibLoadable<std::shared_ptr<SignInUsingQuarnelViewModelProtocol>> {
    Q_OBJECT

public:
    explicit SignInUsingQuarnelView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> signInTitle;
    QPointer<QLabel> signInTextField;
    QPointer<HoverButton> addAccountButton;
    QPointer<HoverButton> backButton;
    QPointer<QCheckBox> diagnosticsCheckBox;
    QPointer<QFrame> diagnosticsBox;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void backPressed();
    void nextPressed();
    void checkboxToggled();

private:
    CompiledInterfaceFile<Ui::SignInUsingQuarnelView> ui_;
};

}  // namespace quarnel
