/*
 * Connects the widgets of four Qt Designer forms with their view models. For each screen
 * loadInterfaceFile creates the form and copies its widget pointers into the view's fields, and
 * setupView fills these from the model, so the first has to run before the second. The pressed
 * methods pass a click on to the model and touch no widget. The two screens with an issue report
 * also register with the model in didBind, to be refreshed when the report state changes.
 */
#include "Authenticator/View/Recovery/RecoveryViews.h"

#include <QTextBlockFormat>

#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountRecoveryView.h"
#include "ui_AdminSupportNeededView.h"
#include "ui_PotentialKeyCorruptionView.h"
#include "ui_RestartQuarnelView.h"

namespace quarnel {

namespace {

// Added to the height of the font to get the line height: a font 16 pixels high gives lines of 23.
constexpr int kMessageLineSpacing = 7;

// The same three states on both screens.
template <class State>
void showReportState(State state, const QString& submittedText, const ReportStateControls& controls) {
    // One of the three controls is visible in each state: the button in pending, the spinner in
    // submitting, the success group in submitted. After a failed report the state is pending
    // again, which brings the button back.
    controls.reportButton.setHidden(state != State::pending);
    controls.successGroup.setHidden(state != State::submitted);
    controls.spinner.setHidden(state != State::submitting);
    // The animation stops together with the hiding, so a hidden spinner does not go on running.
    controls.spinner.setAnimating(state == State::submitting);
    if (state == State::submitted) setPlainText(controls.successText, submittedText);
}

}  // namespace

void RestartQuarnelView::loadInterfaceFile() {
    // Must come first: the widgets that the fields below point to are created here.
    ui_.setUp(*this);
    restartTitle = ui_->restartTitle;
    restartMessage = ui_->restartMessage;
    quitButton = ui_->quitButton;
    restartQNHelpLinkButton = ui_->restartQNHelpLinkButton;
    updateOSVersionHelpLinkButton = ui_->updateOSVersionHelpLinkButton;
}

void RestartQuarnelView::setupView() {
    // Goes through viewModel_ and the pointer inside it without a test, so a model has to be bound
    // before this runs. The other screens do the same.
    const auto& model = **viewModel_;
    setPlainText(*restartTitle, model.title());
    // Centred with 7 points between the lines: a label's rich text carries the line spacing.
    restartMessage->setTextFormat(Qt::RichText);
    restartMessage->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The label reads this as HTML, so the message is escaped; otherwise a < or & in it would be
    // taken for markup. Both values go into one arg call, which fills the places in a single pass,
    // so a "%1" within the message stays as it is.
    restartMessage->setText(QStringLiteral("<p align=\"center\" style=\"line-height:%1px\">%2</p>")
                                .arg(QString::number(restartMessage->fontMetrics().height() + kMessageLineSpacing),
                                     model.message().toHtmlEscaped()));
    quitButton->setText(model.quitTitle());
    quitButton->applySecondaryStyle();
    restartQNHelpLinkButton->setText(model.restartHelpTitle());
    restartQNHelpLinkButton->applyLinkStyle();
    updateOSVersionHelpLinkButton->setText(model.updateHelpTitle());
    updateOSVersionHelpLinkButton->applyLinkStyle();
}

void RestartQuarnelView::quitPressed() {
    (*viewModel_)->quit();
}

void RestartQuarnelView::restartHelpPressed() {
    (*viewModel_)->openRestartHelp();
}

void RestartQuarnelView::updateHelpPressed() {
    (*viewModel_)->openUpdateHelp();
}

void PotentialKeyCorruptionView::loadInterfaceFile() {
    ui_.setUp(*this);
    couldntLoadTextField = ui_->couldntLoadTextField;
    somethingWentWrongTextField = ui_->somethingWentWrongTextField;
    quitButton = ui_->quitButton;
    alreadyRestartedButton = ui_->alreadyRestartedButton;
}

void PotentialKeyCorruptionView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*couldntLoadTextField, model.title());
    setPlainText(*somethingWentWrongTextField, model.message());
    quitButton->setText(model.quitTitle());
    // Quitting is the main choice on this screen and gets the primary style, while the restart
    // screen gives its quit button the secondary one.
    quitButton->applyPrimaryStyle();
    alreadyRestartedButton->setText(model.alreadyRestartedTitle());
    alreadyRestartedButton->applyTertiaryStyle();
}

void PotentialKeyCorruptionView::quitPressed() {
    (*viewModel_)->quit();
}

void PotentialKeyCorruptionView::alreadyRestartedPressed() {
    (*viewModel_)->alreadyRestarted();
}

void AdminSupportNeededView::loadInterfaceFile() {
    ui_.setUp(*this);
    backButton = ui_->backButton;
    adminSupportTextField = ui_->adminSupportTextField;
    appDataTextField = ui_->appDataTextField;
    reportIssueButton = ui_->reportIssueButton;
    firstInstructionTextField = ui_->firstInstructionTextField;
    secondInstructionTextField = ui_->secondInstructionTextField;
    iconImageView = ui_->iconImageView;
    spinnerImageView = ui_->spinnerImageView;
    submittedLabel = ui_->submittedLabel;
    successStackView = ui_->successStackView;
}

// Sets every text and the report controls from the model's present values, so it can run again
// after a state change and gives a matching screen.
void AdminSupportNeededView::setupView() {
    const auto& model = **viewModel_;
    setPlainText(*adminSupportTextField, model.title());
    setPlainText(*appDataTextField, model.message());
    setPlainText(*firstInstructionTextField, model.firstInstruction());
    setPlainText(*secondInstructionTextField, model.secondInstruction());
    backButton->setupBackButton();
    reportIssueButton->applyLinkStyle();
    reportIssueButton->setText(model.reportIssueTitle());
    // The braces fill ReportStateControls by position: button, success group, spinner, success
    // text. A changed order there has to be followed here and in AccountRecoveryView.
    showReportState(model.state(), model.submittedText(),
                    {*reportIssueButton, *successStackView, *spinnerImageView, *submittedLabel});
}

void AdminSupportNeededView::didBind() {
    // The lambda keeps a copy of this callback and no pointer to the view. It ignores the state it
    // is given, since setupView reads the state from the model. AdminSupportNeededViewModel has
    // room for one callback, so a second view bound to the same model would take the place of the
    // first.
    auto refresh = refreshCallback();
    (*viewModel_)->setOnStateChange([refresh](AdminSupportNeededViewState) { refresh(); });
}

void AdminSupportNeededView::backPressed() {
    (*viewModel_)->back();
}

// The button is shown only in pending, the one state in which AdminSupportNeededViewModel accepts
// a report.
void AdminSupportNeededView::reportIssuePressed() {
    (*viewModel_)->reportIssue();
}

void AccountRecoveryView::loadInterfaceFile() {
    ui_.setUp(*this);
    backButton = ui_->backButton;
    accountRecoveryTextField = ui_->accountRecoveryTextField;
    noAccountsTextField = ui_->noAccountsTextField;
    recoverAccountsTextField = ui_->recoverAccountsTextField;
    addAccountButton = ui_->addAccountButton;
    reportThisIssueTextField = ui_->reportThisIssueTextField;
    reportIssueButton = ui_->reportIssueButton;
    reportingSpinner = ui_->reportingSpinner;
    reportedSuccessWrapper = ui_->reportedSuccessWrapper;
    reportedSuccessTextField = ui_->reportedSuccessTextField;
}

void AccountRecoveryView::setupView() {
    const auto& model = **viewModel_;
    backButton->setupBackButton();
    setPlainText(*accountRecoveryTextField, model.title());
    setPlainText(*noAccountsTextField, model.message());
    setPlainText(*recoverAccountsTextField, model.recoverText());
    addAccountButton->applyPrimaryStyle();
    reportIssueButton->applyLinkStyle();
    reportIssueButton->setText(model.reportIssueTitle());
    // The state is read here too, so a view set up while a report is already submitted shows the
    // success text at once.
    showReportState(model.state(), model.submittedText(),
                    {*reportIssueButton, *reportedSuccessWrapper, *reportingSpinner, *reportedSuccessTextField});
}

void AccountRecoveryView::didBind() {
    // Works as in AdminSupportNeededView; only the type of the ignored state differs.
    auto refresh = refreshCallback();
    (*viewModel_)->setOnStateChange([refresh](AccountRecoveryViewState) { refresh(); });
}

void AccountRecoveryView::backPressed() {
    (*viewModel_)->back();
}

// Changes nothing on this screen; where the user goes next is up to the handler of the model's
// action.
void AccountRecoveryView::addAccountPressed() {
    (*viewModel_)->addAccount();
}

void AccountRecoveryView::reportIssuePressed() {
    (*viewModel_)->reportIssue();
}

}  // namespace quarnel
