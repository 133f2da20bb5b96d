/*
 * Runs the issue report window as a set of faces that take turns inside one background view: the
 * form, a submitting face, a confirmation and an error. submitReport hides the form, shows the
 * submitting face and hands the texts to the crash reporting manager; the answer comes back
 * through the main queue to showReportResult, which picks the closing face. goBack and closeWindow
 * lead back to the form. Faces not in use are parented to the window itself, out of reach of the
 * calls that hide or show the form. The controller is also the description's delegate and holds
 * its length limit.
 */
#include "Authenticator/ViewController/UserReportingWindowController.h"

#include <QEvent>
#include <QLayout>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Platform/Dispatch.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_UserReportingWindow.h"

namespace quarnel {

// The label is connected by loadInterfaceFile; while it is not, this call changes nothing.
void SubmittingView::awakeFromNib() {
    if (submittingTextField) submittingTextField->setText(localized("submitting..."));
}

void ErrorReportingFailedView::awakeFromNib() {
    if (!connected(textFieldOne, textFieldTwo, closeWindowButton)) return;
    textFieldOne->setText(localized("somethingWentWrong"));
    textFieldTwo->setText(localized("thereWasAProblemUploadingSystemLogs"));
    closeWindowButton->setText(localized("closeWindow"));
}

UserReportingWindowController::UserReportingWindowController(QWidget* parent) : WindowController(parent) {}

// Detaching the delegate keeps a focus change during the teardown from calling
// textShouldEndEditing on a controller that is already partly destroyed.
UserReportingWindowController::~UserReportingWindowController() {
    // The text view outlives this part of the window while the base class takes its children down.
    if (descriptionInputTextField) descriptionInputTextField->setDelegate(nullptr);
}

void UserReportingWindowController::loadInterfaceFile() {
    ui_.setUp(*this);
    titleInputTextField = ui_->titleInputTextField;
    issueDescriptionScrollView = ui_->issueDescriptionScrollView;
    descriptionInputTextField = ui_->descriptionInputTextField;
    submitButton = ui_->submitButton;
    reportFailCloseWindowButton = ui_->reportFailCloseWindowButton;
    backGroundView = ui_->backGroundView;
    confirmationView = ui_->confirmationView;
    closeWindowButton = ui_->closeWindowButton;
    checkMarkImage = ui_->checkMarkImage;
    loadingView = ui_->loadingView;
    errorView = ui_->errorView;
    reportAnIssueTextField = ui_->reportAnIssueTextField;
    provideTitleTextField = ui_->provideTitleTextField;
    shareDescriptionTextField = ui_->shareDescriptionTextField;
    reportSubmittedTextField = ui_->reportSubmittedTextField;
    thankYouTextField = ui_->thankYouTextField;
    logsAttachedTextField = ui_->logsAttachedTextField;
    limitTipTextField = ui_->limitTipTextField;
    // The submitting and error faces are views of their own inside the window's file, whose controls they show.
    ui_->loadingView->submittingTextField = ui_->submittingTextField;
    ui_->errorView->textFieldOne = ui_->textFieldOne;
    ui_->errorView->textFieldTwo = ui_->textFieldTwo;
    ui_->errorView->closeWindowButton = ui_->errorViewCloseWindowButton;
}

// Null while the button is not connected, which makes setButtonCellColors pass it over; the two
// getters below work the same way.
CustomBlueButtonCell* UserReportingWindowController::submitButtonCell() const {
    return submitButton ? submitButton->cell<CustomBlueButtonCell>() : nullptr;
}

CustomBlueButtonCell* UserReportingWindowController::reportFailCloseWindowButtonCell() const {
    return reportFailCloseWindowButton ? reportFailCloseWindowButton->cell<CustomBlueButtonCell>() : nullptr;
}

CustomBlueButtonCell* UserReportingWindowController::closeWindowButtonCell() const {
    return closeWindowButton ? closeWindowButton->cell<CustomBlueButtonCell>() : nullptr;
}

void UserReportingWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    markDecorative(*checkMarkImage);  // "Report saved" beside it says the same
    // The background follows the scheme: the window role is "BackgroundColor".
    backGroundView->setBackgroundRole(QPalette::Window);
    backGroundView->setAutoFillBackground(true);
    submitButton->setText(localized("submitReport"));
    closeWindowButton->setText(localized("closeWindow"));
    // The button's own title colour ("PrimaryButtonColor") is its cell's fill: on the filled cell the title
    // takes the filled buttons' title colour, or it could not be read.
    closeWindowButton->applyTitleColor(Palette::primaryButtonTitleColor());
    // A second handle on the same widget; showReportResult and closeWindow reach the confirmation
    // through this one.
    storedConfirmationView = confirmationView;
    // The faces other than the form wait outside the background view.
    for (QWidget* face : {static_cast<QWidget*>(loadingView), static_cast<QWidget*>(errorView), confirmationView.data()}) {
        removeFromBackground(face);
    }
    // Enter and Leave of these buttons arrive in eventFilter, which does the hover colouring.
    for (QWidget* button : {static_cast<QWidget*>(submitButton), static_cast<QWidget*>(reportFailCloseWindowButton),
                            static_cast<QWidget*>(closeWindowButton)}) {
        button->installEventFilter(this);
    }
    reportSubmittedTextField->setText(localized("reportSubmitted"));
    thankYouTextField->setText(localized("thankYouForReportingAnIssue"));
    reportAnIssueTextField->setText(localized("reportAnIssue"));
    provideTitleTextField->setText(localized("provideATitleForThisIssue"));
    shareDescriptionTextField->setText(localized("describeTheIssue"));
    logsAttachedTextField->setText(localized("logsAttached"));
    limitTipTextField->setText(localized("use800orfewercharacters"));
    titleInputTextField->setProperty("accessibilityIdentifier", QStringLiteral("userReportTitleInputTextField"));
    descriptionInputTextField->setProperty("accessibilityIdentifier",
                                           QStringLiteral("userReportDescriptionInputTextView"));
    limitTipTextField->setProperty("accessibilityIdentifier", QStringLiteral("userReportLimitTipTextField"));
    limitTipTextField->setHidden(true);
    // From here on edits and focus changes call back into this controller, whose answers use the
    // tip and the scroll view unchecked, so both must be connected by now.
    descriptionInputTextField->setDelegate(this);
}

// Only watches: the event goes on to the base class whatever happens here. The watched button is
// not looked at, so hovering one of them recolours the cells of all three.
bool UserReportingWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        setButtonCellColors(Palette::hoverButtonColor());
    } else if (event->type() == QEvent::Leave) {
        setButtonCellColors(Palette::primaryButtonColor());
    }
    return WindowController::eventFilter(watched, event);
}

void UserReportingWindowController::setButtonCellColors(const NamedColor& color) {
    const std::pair<CustomBlueButtonCell*, CellButton*> cells[] = {
        {reportFailCloseWindowButtonCell(), reportFailCloseWindowButton},
        {submitButtonCell(), submitButton},
        {closeWindowButtonCell(), closeWindowButton},
    };
    for (const auto& [cell, host] : cells) {
        if (!cell) continue;
        // The cell keeps the address, not a copy, so the colour passed in must outlive the cell; a
        // temporary would leave it dangling.
        cell->buttonColor = &color;
        host->update();
    }
}

// After a click the pointer is still on the button and the hover colour still set; changing faces
// puts the normal colour back without waiting for a Leave.
void UserReportingWindowController::resetButtonColors() {
    setButtonCellColors(Palette::primaryButtonColor());
}

bool UserReportingWindowController::textViewShouldChangeTextInRange(DescriptionTextView& textView, TextRange range,
                                                                    const QString& replacement) {
    // The range counts UTF-16 units, as QString::replace does, while the limit below counts
    // visible characters.
    const auto proposed = textView.toPlainText().replace(range.position, range.length, replacement);
    // Judges the text as it would become, not the text held now. At exactly the limit, one more
    // character is refused and brings up the tip, deleting one passes and clears it, and replacing
    // one selected character by another passes too.
    withinLimit = DescriptionTextView::graphemeCount(proposed) <= reportDescriptionLimit;
    applyLimitLook();
    // A change past the limit is refused whole: a paste is never cut to fit.
    return withinLimit;
}

// Switches the border to its focused form. DescriptionTextView ignores the returned value here and
// in textShouldEndEditing.
bool UserReportingWindowController::textShouldBeginEditing(DescriptionTextView& /*textView*/) {
    textViewInFocus = true;
    applyLimitLook();
    issueDescriptionScrollView->update();
    return true;
}

bool UserReportingWindowController::textShouldEndEditing(DescriptionTextView& /*textView*/) {
    textViewInFocus = false;
    applyLimitLook();
    issueDescriptionScrollView->update();
    return true;
}

// The look depends on two flags, withinLimit and textViewInFocus, so whatever changes either of
// them has to call this afterwards.
void UserReportingWindowController::applyLimitLook() {
    if (withinLimit) {
        applyWithinLimitLook();
    } else {
        applyOverLimitLook();
    }
}

void UserReportingWindowController::applyWithinLimitLook() {
    limitTipTextField->setHidden(true);
    auto& scrollView = *issueDescriptionScrollView;
    scrollView.showRing = textViewInFocus;
    scrollView.setFocusRingType(textViewInFocus ? FocusRingType::exterior : FocusRingType::none);
    // The border is 3 wide with the focus and 1 without, the same widths as in the over-limit
    // look.
    scrollView.setBorder(Palette::selectRingColor(), textViewInFocus ? 3 : 1, 3);
    scrollView.setMasksToBounds(true);
}

void UserReportingWindowController::applyOverLimitLook() {
    limitTipTextField->setHidden(false);
    auto& scrollView = *issueDescriptionScrollView;
    // The ring is off even with the focus, so the red border is not drawn together with it.
    scrollView.showRing = false;
    scrollView.setFocusRingType(FocusRingType::none);
    scrollView.setBorder(Palette::textInputLimitsRed(), textViewInFocus ? 3 : 1, 3);
    // With the focus the error shadow is applied; without it the view is masked to its bounds as
    // in the normal look.
    if (textViewInFocus) {
        scrollView.applyErrorShadow();
    } else {
        scrollView.setMasksToBounds(true);
    }
}

// Reaches only the direct children of the background view. Parked faces belong to the window and
// are skipped, so a face must be taken out before the form is shown again, and added after the
// form is hidden.
void UserReportingWindowController::setBackgroundSubviewsHidden(bool hidden) {
    for (auto* subview : backGroundView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) subview->setHidden(hidden);
}

void UserReportingWindowController::addToBackground(QWidget* face) {
    if (!face) return;
    face->setParent(backGroundView);
    if (auto* layout = backGroundView->layout()) layout->addWidget(face);
    // Qt hides a widget when its parent changes, so it has to be shown explicitly.
    face->show();
}

// Can be called for a face that is already parked: the layout ignores a widget it does not hold,
// and the face simply stays hidden under the window.
void UserReportingWindowController::removeFromBackground(QWidget* face) {
    if (!face) return;
    if (auto* layout = backGroundView->layout()) layout->removeWidget(face);
    // Out of the window but kept: the controller holds it until it is shown again.
    face->hide();
    // As a child of the window the face is deleted along with it, yet setBackgroundSubviewsHidden
    // no longer finds it.
    face->setParent(this);
    face->hide();
}

// Hides the form first, because hiding after addToBackground would hide the submitting face as
// well.
void UserReportingWindowController::submitReport() {
    setBackgroundSubviewsHidden(true);
    resetButtonColors();
    addToBackground(loadingView);
    // The submitting face is on screen before the report is made, which happens on the main thread.
    repaint();
    // The window may be deleted while a block waits in the queue; the guarded pointer then reads
    // null and the block does nothing.
    QPointer<UserReportingWindowController> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (!self) return;
        const auto title = self->titleInputTextField->text().toStdString();
        const auto description = self->descriptionInputTextField->toPlainText().toStdString();
        // Each answer shows its face on a later pass of the main queue.
        const auto deliver = [self](bool kept) {
            platform::DispatchQueue::main()->async([self, kept] {
                if (self) self->showReportResult(kept);
            });
        };
        const auto manager = self->crashReportingManager;
        if (!manager) return deliver(false);  // nothing can keep the report
        manager->sendUserReport(title, description, reportError(UserReportingError::userReportingError),
                                [deliver] { deliver(true); }, [deliver] { deliver(false); });
    });
}

// Swaps the submitting face for the closing one while the form stays hidden beneath; without a
// manager, for example, `kept` is false and the error face appears.
void UserReportingWindowController::showReportResult(bool kept) {
    removeFromBackground(loadingView);
    addToBackground(kept ? storedConfirmationView.data() : errorView.data());
}

// Returns from the error face to the form with title and description untouched, so the same report
// can be sent again.
void UserReportingWindowController::goBack() {
    removeFromBackground(errorView);
    setBackgroundSubviewsHidden(false);
    resetButtonColors();
}

void UserReportingWindowController::closeWindow() {
    // Either face may be the one showing, so both are taken out; for the one already parked this
    // has no effect.
    removeFromBackground(storedConfirmationView);
    removeFromBackground(errorView);
    // Unlike goBack, closing empties both inputs, so the form is blank when the same window is
    // shown again.
    titleInputTextField->clear();
    descriptionInputTextField->clear();
    setBackgroundSubviewsHidden(false);
    resetButtonColors();
    close();
}

}  // namespace quarnel
