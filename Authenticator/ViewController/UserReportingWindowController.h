#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/View/Controls/ButtonCells.h"
#include "Authenticator/View/Controls/CustomButtons.h"
#include "Authenticator/View/Controls/CustomFocusRingScrollView.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/ViewController/DescriptionTextView.h"
#include "Authenticator/ViewController/WindowController.h"

namespace Ui {
class UserReportingWindowController;
}  // namespace Ui

namespace quarnel {

// The face shown while a report is handed over: "submitting...". Its outlet is connected by the window that holds
// it.
class SubmittingView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> submittingTextField;
    void awakeFromNib() override;
};

// The face shown when the report could not be made. Its outlets are connected by the window that holds it.
class ErrorReportingFailedView : public QWidget, public NibAwakable {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> textFieldOne;
    QPointer<QLabel> textFieldTwo;
    QPointer<CustomColorButton> closeWindowButton;
    void awakeFromNib() override;
};

// The report-an-issue window: a form with a title and a description of at most 800 characters, then the
// submitting face, and the confirmation or the error face, swapped inside the background view. The report goes to
// the crash-report manager, which keeps it with the application's logs attached. Main thread only.
class UserReportingWindowController : public WindowController, public DescriptionTextViewDelegate {
    Q_OBJECT

public:
    explicit UserReportingWindowController(QWidget* parent = nullptr);
    ~UserReportingWindowController() override;

    QPointer<QLineEdit> titleInputTextField;
    QPointer<CustomFocusRingScrollView> issueDescriptionScrollView;
    QPointer<DescriptionTextView> descriptionInputTextField;
    QPointer<CustomMarginButton> submitButton;
    QPointer<CustomMarginButton> reportFailCloseWindowButton;
    QPointer<QWidget> backGroundView;
    QPointer<QWidget> confirmationView;
    QPointer<CustomColorButton> closeWindowButton;
    QPointer<QLabel> checkMarkImage;
    QPointer<SubmittingView> loadingView;
    QPointer<ErrorReportingFailedView> errorView;
    QPointer<QLabel> reportAnIssueTextField;
    QPointer<QLabel> provideTitleTextField;
    QPointer<QLabel> shareDescriptionTextField;
    QPointer<QLabel> reportSubmittedTextField;
    QPointer<QLabel> thankYouTextField;
    QPointer<QLabel> logsAttachedTextField;
    QPointer<QLabel> limitTipTextField;
    // The confirmation face, kept while it is out of the window.
    QPointer<QWidget> storedConfirmationView;
    std::shared_ptr<CrashReportingProtocol> crashReportingManager;
    bool withinLimit = true;
    bool textViewInFocus = true;
    int reportDescriptionLimit = 800;

    // The buttons' cells (none when the interface file gave a button another cell).
    CustomBlueButtonCell* submitButtonCell() const;
    CustomBlueButtonCell* reportFailCloseWindowButtonCell() const;
    CustomBlueButtonCell* closeWindowButtonCell() const;

    void loadInterfaceFile() override;
    void windowDidLoad() override;

    bool textViewShouldChangeTextInRange(DescriptionTextView& textView, TextRange range,
                                         const QString& replacement) override;
    bool textShouldBeginEditing(DescriptionTextView& textView) override;
    bool textShouldEndEditing(DescriptionTextView& textView) override;

public Q_SLOTS:
    void submitReport();
    void goBack();
    void closeWindow();

protected:
    // The three buttons' hover: entering any colours all three cells, leaving restores them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setButtonCellColors(const NamedColor& color);
    void resetButtonColors();
    void applyLimitLook();
    void applyWithinLimitLook();
    void applyOverLimitLook();
    // Every face the background view holds, shown or hidden.
    void setBackgroundSubviewsHidden(bool hidden);
    void addToBackground(QWidget* face);
    void removeFromBackground(QWidget* face);
    void showReportResult(bool kept);

    CompiledInterfaceFile<Ui::UserReportingWindowController> ui_;
};

}  // namespace quarnel
