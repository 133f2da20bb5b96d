#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/SignIn/InlineEnrollmentViewModels.h"

namespace Ui {
class InlineEnrollmentWelcomeView;
class InlineEnrollmentAddAccountView;
}  // namespace Ui

namespace quarnel {

// Shows the org-host sentence in a label: rich text with the host bold and centred, or plain text.
void showOrgHostSentence(QLabel& label, const OrgHostSentence& sentence);

// Welcome, with the org's host, get started and not now.
class InlineEnrollmentWelcomeView : public QWidget,
                                    public NibLoadable<std::shared_ptr<InlineEnrollmentWelcomeViewModelProtocol>> {
    Q_OBJECT

public:
    explicit InlineEnrollmentWelcomeView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> welcomeTitle;
    QPointer<QLabel> welcomeTextField;
    QPointer<HoverButton> getStartedButton;
    QPointer<HoverButton> notNowButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void getStartedPressed();
    void notNowPressed();

private:
    CompiledInterfaceFile<Ui::InlineEnrollmentWelcomeView> ui_;
};

// Add an account to reach the asking application, with the org's host, add account and not now.
class InlineEnrollmentAddAccountView
    : public QWidget,
      public NibLoadable<std::shared_ptr<InlineEnrollmentAddAccountViewModelProtocol>> {
    Q_OBJECT

public:
    explicit InlineEnrollmentAddAccountView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> addAccountTextField;
    QPointer<QLabel> setUpAccountTextField;
    QPointer<HoverButton> addAccountButton;
    QPointer<HoverButton> notNowButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    // The add-account button's, named as on the welcome screen.
    void getStartedPressed();
    void notNowPressed();

private:
    CompiledInterfaceFile<Ui::InlineEnrollmentAddAccountView> ui_;
};

}  // namespace quarnel
