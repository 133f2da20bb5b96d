/*
 * Builds the notice once in the constructor and afterwards updates only its host and time texts.
 * makeStack creates the column of widgets and assigns hostText_, dateText_ and closeButton_, so it
 * has to run before the connections that use them. Later changes arrive through the model's
 * signals, and a click on Close goes to the model, which does the closing.
 */
#include "Authenticator/View/PageBlocked/PageBlockedView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "Authenticator/View/Styles/FixedContent.h"
#include "Authenticator/View/Styles/ScreenParts.h"
#include "Authenticator/View/Styles/TextStyles.h"
#include "Authenticator/View/Styles/WrapAnywhereLabel.h"

namespace quarnel {

namespace {

// For the fixed texts: the key is looked up once, here, so the label keeps the wording it was
// built with.
QLabel* textLabel(const char* key, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    setPlainText(*label, localized(key));
    return label;
}

// An icon before a line of detail text.
QHBoxLayout* detailLine(const NamedImage& icon, const QString& iconName, QLabel* text, QWidget* parent) {
    // The layout starts without a parent and gets one when makeStack adds it to the column. The
    // icon therefore needs its parent widget passed in.
    auto* line = new QHBoxLayout();
    auto* image = makeImageLabel(icon, PageBlockedView::kLineIconSide, iconName, parent);
    markDecorative(*image);  // the text beside it says what it is
    line->addWidget(image, 0, Qt::AlignVCenter);
    Paragraph{TextMetrics::body()}.apply(*text);
    setNamedTextColor(*text, Palette::textDetailColor());
    // Stretch 1 against the icon's 0 gives the text all the remaining width, which is the width it
    // can wrap in.
    line->addWidget(text, 1, Qt::AlignVCenter);
    return line;
}

}  // namespace

PageBlockedView::PageBlockedView(std::shared_ptr<PageBlockedViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("PageBlockedView"));
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("PageBlockedScrollView"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to Close, which the scroll view brings into sight; the view itself takes no focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The stack follows the width of the viewport, so long texts wrap and grow downwards. That is
    // why the horizontal scroll bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(makeStack());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FixedContent(scroll, this));

    // The label is the connection's context object, so the connection ends when the label is
    // destroyed. The same holds for the host below.
    connect(model_.get(), &PageBlockedViewModel::occurredChanged, dateText_,
            [label = dateText_](const QString& occurred) { setPlainText(*label, occurred); });
    connect(model_.get(), &PageBlockedViewModel::hostChanged, hostText_,
            [label = hostText_](const QString& host) { setPlainText(*label, host); });
    // The lambda captures the shared pointer and not the view, so the call to close does not go
    // through the view's own members.
    connect(closeButton_, &QAbstractButton::clicked, this, [model = model_] { model->close(); });
    ScreenKeys::setRole(*closeButton_, ScreenKeys::Role::defaultAction);
    ScreenKeys::install(*this);
}

// Called once, from the constructor. The order of the calls on the column is the order on the
// screen from top to bottom.
QWidget* PageBlockedView::makeStack() {
    auto* stack = new QWidget();
    stack->setObjectName(QStringLiteral("PageBlockedStack"));
    stack->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(kStackMargin, kStackMargin, kStackMargin, kStackMargin);

    // Comes on top of the column's margin: the icon starts 43 + 24 = 67 pixels below the top edge.
    column->addSpacing(kSectionSpacing);
    auto* warningIcon = makeImageLabel(Palette::redTriangleWarningIcon(), kWarningIconSide, QStringLiteral("WarningIcon"), stack);
    // This icon carries a meaning of its own, so it gets a name for screen readers, unlike the
    // decorative icons of the detail lines.
    warningIcon->setAccessibleName(localized("accessibleWarning"));
    column->addWidget(warningIcon,
                      0, Qt::AlignHCenter);
    column->addSpacing(kSectionSpacing);

    auto* title = textLabel("suspiciousPageBlocked", QStringLiteral("TitleText"), stack);
    Heading1{TextMetrics::heading()}.apply(*title);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(kSectionSpacing);

    // Each pair is a text key and an object name. The gap after the second paragraph also
    // separates it from the host line.
    for (const auto& [key, name] :
         {std::pair{"quarnelBlockedTheVerificationAttemptBecauseThePageMightBeTryingToStealYourInformation", "InfoText"},
          std::pair{"forYourSecurityLetYourAdministratorKnowAboutThePageAndDoNotTryToSignInToTheSuspiciousPage",
                    "HelpText"}}) {
        auto* paragraph = textLabel(key, QString::fromLatin1(name), stack);
        Paragraph{TextMetrics::body()}.apply(*paragraph);
        column->addWidget(paragraph);
        column->addSpacing(kSectionSpacing);
    }

    // A host can be one long run without spaces, in which ordinary word wrapping finds no place to
    // break.
    hostText_ = new WrapAnywhereLabel(stack);
    hostText_->setObjectName(QStringLiteral("HostText"));
    // The first value is read here because the signal reports only later changes; the same goes
    // for the time below.
    setPlainText(*hostText_, model_->host());
    column->addLayout(detailLine(Palette::orgIcon(), QStringLiteral("OrgIcon"), hostText_, stack));

    dateText_ = new QLabel(stack);
    dateText_->setObjectName(QStringLiteral("DateText"));
    setPlainText(*dateText_, model_->occurred());
    column->addLayout(detailLine(Palette::clockIcon(), QStringLiteral("ClockIcon"), dateText_, stack));
    column->addSpacing(kDateLineBottomMargin);

    closeButton_ = new StyledButton(ButtonStyles::secondary(), localized("close"), stack);
    closeButton_->setObjectName(QStringLiteral("CloseButton"));
    column->addWidget(closeButton_, 0, Qt::AlignHCenter);
    // Takes up the spare height, so short texts stay together at the top.
    column->addStretch(1);
    return stack;
}

}  // namespace quarnel
