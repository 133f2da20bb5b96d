/*
 * Declares four recovery screens of one shape: a QWidget that is also NibLoadable over a shared
 * view-model protocol, with its child widgets in public pointers and its button actions as public
 * slots. Each screen overrides loadInterfaceFile and setupView, and the two report screens
 * override didBind as well. QWidget stays the first base because Qt's moc needs the QObject base
 * to come first. Q_OBJECT gives each screen its own meta-object, on which pushViewFromNib relies
 * for the screen's class name and its qobject_cast.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/SpinnerImageView.h"
#include "Authenticator/View/Recovery/KeyCorruptionViewModels.h"
#include "Authenticator/View/Recovery/RestartQuarnelViewModel.h"

namespace Ui {
// These share their names with the quarnel classes below but are separate types, declared here
// only so that they can be arguments to CompiledInterfaceFile.
class RestartQuarnelView;
class PotentialKeyCorruptionView;
class AdminSupportNeededView;
class AccountRecoveryView;
}  // namespace Ui

namespace quarnel {

// Quit and restart Quarnel, or update the operating system; with the two help pages.
class RestartQuarnelView : public QWidget, public NibLoadable<std::shared_ptr<RestartQuarnelViewModelProtocol>> {
    Q_OBJECT

public:
    explicit RestartQuarnelView(QWidget* parent = nullptr) : QWidget(parent) {}

    // A QPointer does not own its widget and turns null when the widget is destroyed, so code that
    // uses one must know that the widget still exists.
    QPointer<QLabel> restartTitle;
    QPointer<QLabel> restartMessage;
    QPointer<HoverButton> quitButton;
    QPointer<HoverButton> restartQNHelpLinkButton;
    QPointer<HoverButton> updateOSVersionHelpLinkButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void quitPressed();
    void restartHelpPressed();
    void updateHelpPressed();

private:
    CompiledInterfaceFile<Ui::RestartQuarnelView> ui_;
};

// Quarnel could not load its keys: quit, or go on because it was already restarted.
class PotentialKeyCorruptionView : public QWidget,
                                   public NibLoadable<std::shared_ptr<PotentialKeyCorruptionViewModelProtocol>> {
    Q_OBJECT

public:
    explicit PotentialKeyCorruptionView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> couldntLoadTextField;
    QPointer<QLabel> somethingWentWrongTextField;
    QPointer<HoverButton> quitButton;
    QPointer<HoverButton> alreadyRestartedButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void quitPressed();
    void alreadyRestartedPressed();

private:
    CompiledInterfaceFile<Ui::PotentialKeyCorruptionView> ui_;
};

// Both report screens show their report's state the same way: the report button while pending, the turning
// spinner while submitting, the success group with its text once submitted.
struct ReportStateControls {
    // References can be neither null nor rebound, so all four widgets must exist before this
    // struct is built, and it must not outlive them.
    HoverButton& reportButton;
    QWidget& successGroup;
    SpinnerImageView& spinner;
    QLabel& successText;
};

// Offers a report action and a way back. Its reportIssueButton, successStackView, spinnerImageView
// and submittedLabel have the types that ReportStateControls takes, in that order.
class AdminSupportNeededView : public QWidget,
                               public NibLoadable<std::shared_ptr<AdminSupportNeededViewModelProtocol>> {
    Q_OBJECT

public:
    explicit AdminSupportNeededView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<HoverButton> backButton;
    QPointer<QLabel> adminSupportTextField;
    QPointer<QLabel> appDataTextField;
    QPointer<HoverButton> reportIssueButton;
    QPointer<QLabel> firstInstructionTextField;
    QPointer<QLabel> secondInstructionTextField;
    // Declared as a QLabel, which in Qt can show a pixmap as well as text.
    QPointer<QLabel> iconImageView;
    QPointer<SpinnerImageView> spinnerImageView;
    QPointer<QLabel> submittedLabel;
    QPointer<QWidget> successStackView;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void backPressed();
    void reportIssuePressed();

protected:
    void didBind() override;

private:
    CompiledInterfaceFile<Ui::AdminSupportNeededView> ui_;
};

// Besides the report action and the way back, this screen has an action of its own for adding an
// account.
class AccountRecoveryView : public QWidget, public NibLoadable<std::shared_ptr<AccountRecoveryViewModelProtocol>> {
    Q_OBJECT

public:
    explicit AccountRecoveryView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<HoverButton> backButton;
    QPointer<QLabel> accountRecoveryTextField;
    QPointer<QLabel> noAccountsTextField;
    QPointer<QLabel> recoverAccountsTextField;
    QPointer<HoverButton> addAccountButton;
    QPointer<QLabel> reportThisIssueTextField;
    QPointer<HoverButton> reportIssueButton;
    QPointer<SpinnerImageView> reportingSpinner;
    QPointer<QWidget> reportedSuccessWrapper;
    QPointer<QLabel> reportedSuccessTextField;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void backPressed();
    void addAccountPressed();
    void reportIssuePressed();

protected:
    void didBind() override;

private:
    CompiledInterfaceFile<Ui::AccountRecoveryView> ui_;
};

}  // namespace quarnel
