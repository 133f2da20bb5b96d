/*
 * Draws the device-health screen as one page at a time in a stacked layout: a spinner while the
 * model loads, otherwise a page built afresh from the model's values. healthStatusLoadedChanged
 * drives it: each signal calls showState(), which makes the new page, switches to it and discards
 * the old one. The widgets take their texts when they are built and are not updated afterwards, so
 * a change in the model shows only after the next such signal. Buttons lead out of the page to the
 * settings model, the help page or the remediation of their own row.
 */
#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "Authenticator/View/Styles/FixedContent.h"
#include "Authenticator/View/Styles/ScreenParts.h"
#include "Authenticator/View/Styles/Spinner.h"
#include "Authenticator/View/Styles/TextStyles.h"

namespace quarnel {

namespace {

QLabel* textLabel(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    setPlainText(*label, text);
    return label;
}

QLabel* captionLabel(const QString& text, const QString& objectName, QWidget* parent,
                     QFont::Weight weight = QFont::Normal) {
    auto* label = textLabel(text, objectName, parent);
    TextStyleModifier{DeviceHealthView::kCaptionSize, QStringLiteral("CaptionColor")}.apply(*label);
    // The style already brings the caption size, so the font is replaced only for another weight,
    // and after apply() so that the weight has the last word.
    if (weight != QFont::Normal) label->setFont(systemFont(DeviceHealthView::kCaptionSize, weight));
    label->setWordWrap(true);
    return label;
}

// A one-pixel divider in "SeparatorBarColor".
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("HealthSeparator"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is looked up at every paint instead of being stored, so the widget holds no
        // copy that could go stale.
        painter.fillRect(rect(), Palette::separatorBarColor().resolvedFor(this));
    }
};

// The list's frame: a rounded rectangle stroked in "SeparatorBarColor", inset from the list's edges.
class RoundedBorder : public QWidget {
public:
    static constexpr qreal kRadius = 8;
    static constexpr qreal kLineWidth = 1.2;
    static constexpr qreal kVerticalInset = 2;
    // Equal to the side margin of the rows' layout in makeAttributes(), so that separators run
    // from border to border; change both together.
    static constexpr qreal kHorizontalInset = 18;

    explicit RoundedBorder(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("HealthAttributes")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Palette::separatorBarColor().resolvedFor(this), kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // For a list of 400 by 300 the rectangle runs from (18, 2) to (382, 298). The pen is
        // centred on that path, so 0.6 of the 1.2 line lies outside it and still fits within the
        // vertical inset of 2.
        const auto area = QRectF(rect()).adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
        painter.drawRoundedRect(area, kRadius, kRadius);
    }
};

QWidget* healthyRow(const DeviceHealthAttributeItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("HealthyRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(DeviceHealthView::kRowSideMargin, 0, DeviceHealthView::kRowSideMargin, 0);
    line->setSpacing(0);
    auto* icon = makeImageLabel(Palette::successIcon(), DeviceHealthView::kRowIconSide, QStringLiteral("SuccessIcon"), row);
    icon->setAccessibleName(localized("accessibleCheckPassed"));
    line->addWidget(icon, 0, Qt::AlignVCenter);
    line->addSpacing(DeviceHealthView::kRowIconSpacing);
    auto* title = textLabel(item.title, QStringLiteral("HealthyTitle"), row);
    title->setFont(systemFont(DeviceHealthView::kVerdictSize, QFont::DemiBold));
    title->setWordWrap(true);
    // The title takes all the width the icon leaves, and wraps there when it is too long for one
    // line.
    line->addWidget(title, 1, Qt::AlignVCenter);
    return row;
}

QWidget* unhealthyRow(const DeviceHealthAttributeItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("UnhealthyRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(DeviceHealthView::kRowSideMargin, 0, DeviceHealthView::kRowSideMargin, 0);
    line->setSpacing(0);
    auto* icon = makeImageLabel(Palette::warningIcon(), DeviceHealthView::kRowIconSide, QStringLiteral("WarningIcon"), row);
    icon->setAccessibleName(localized("accessibleWarning"));
    // Aligned to the top, unlike the healthy row's icon: the column beside it can be many lines
    // high, and the icon should stay level with the title.
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addSpacing(DeviceHealthView::kRowIconSpacing);

    // This layout has no parent until addLayout() below; widgets can go in earlier because each
    // one is given `row` as its parent.
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    auto* title = textLabel(item.title, QStringLiteral("UnhealthyTitle"), row);
    title->setFont(systemFont(DeviceHealthView::kVerdictSize, QFont::DemiBold));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(captionLabel(item.description, QStringLiteral("UnhealthyDescription"), row));
    column->addSpacing(12);
    // Only the operating-system row ever fills the two hints; for the others both are empty and no
    // label is made.
    if (!item.currentStateHint.isEmpty()) {
        column->addWidget(captionLabel(item.currentStateHint, QStringLiteral("UnhealthyStateHint"), row));
    }
    if (!item.remediationHint.isEmpty()) {
        column->addWidget(captionLabel(item.remediationHint, QStringLiteral("RemediationHint"), row, QFont::DemiBold));
    }
    if (item.hasRemediation()) {
        auto* button = new StyledButton(ButtonStyles::secondary(), item.remediationLabel, row);
        button->setObjectName(QStringLiteral("RemediationButton"));
        // The item is captured by value: the reference points into the model, whose field a later
        // load overwrites, while this button must keep acting on the row it was drawn from. With
        // the button as context, the connection ends when the button is destroyed.
        QObject::connect(button, &QAbstractButton::clicked, button, [item, button] { item.openRemediation(button); });
        column->addSpacing(8);
        column->addWidget(button, 0, Qt::AlignLeading);
    }
    line->addLayout(column, 1);
    return row;
}

QWidget* attributeRow(const DeviceHealthAttributeItem& item, QWidget* parent) {
    return item.isHealthy ? healthyRow(item, parent) : unhealthyRow(item, parent);
}

}  // namespace

DeviceHealthView::DeviceHealthView(std::shared_ptr<SettingsViewModel> settingsViewModel,
                                   std::shared_ptr<DeviceHealthViewModel> healthViewModel, QWidget* parent)
    : QWidget(parent), settingsViewModel_(std::move(settingsViewModel)), healthViewModel_(std::move(healthViewModel)) {
    setObjectName(QStringLiteral("DeviceHealthView"));
    auto* screen = new QWidget();
    screen->setObjectName(QStringLiteral("DeviceHealthPages"));
    // Pages are created without a parent; adding them to this layout makes them children of
    // `screen`, which then owns them.
    pages_ = new QStackedLayout(screen);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FixedContent(screen, this));

    // Every change is published in one main-queue step with healthStatusLoaded last; the rows are built
    // from the model as it stands then.
    connect(healthViewModel_.get(), &DeviceHealthViewModel::healthStatusLoadedChanged, this, [this] { showState(); });
    // The application object outlives this screen; `this` as the context drops the connection when
    // the screen is destroyed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { reloadIfShown(state); });
    // The model starts loading before this screen exists, so its present state is drawn once here;
    // later changes arrive through the signal connected above.
    showState();
    ScreenKeys::install(*this);
}

bool DeviceHealthView::showsProgress() const {
    // Both tests are needed. A spinner that has been replaced lives on until deleteLater() takes
    // effect, so a set pointer does not prove that it is shown; once it is destroyed the QPointer
    // is null, which could equal the current widget of an empty layout.
    return progress_ && pages_->currentWidget() == progress_;
}

void DeviceHealthView::showState() {
    // Every loading starts a spinner of its own: one that ran its course earlier would stand still.
    QWidget* page = nullptr;
    if (healthViewModel_->healthStatusLoaded()) {
        page = makeLoadedPage();
    } else {
        progress_ = new InProgressView(true);
        progress_->setObjectName(QStringLiteral("HealthProgress"));
        page = progress_;
    }
    // Read before addWidget(): a QStackedLayout makes its first page current by itself, so on the
    // first call the new page would otherwise be taken for the previous one and thrown away.
    auto* previous = pages_->currentWidget();
    pages_->addWidget(page);
    // Switching comes before the removal, so the layout does not have to choose a current page by
    // itself when the old one goes.
    pages_->setCurrentWidget(page);
    if (previous) {
        pages_->removeWidget(previous);
        // Deletion waits for the event loop, so a handler of the old page that is still on the
        // call stack returns to a live widget.
        previous->deleteLater();
    }
    // The controls that had the focus are gone with their page: the keys go on from the new page's first control.
    if (isVisible()) ScreenKeys::focusFirstControl(*this);
}

void DeviceHealthView::reloadIfShown(Qt::ApplicationState state) {
    // This refreshes the rows after the user has been away in a settings tool. loadHealthStatus()
    // clears the loaded flag at once, which brings in the spinner through showState(). If a load
    // is already running the flag does not change, so the present spinner stays and only the
    // newest load's result is shown.
    if (state == Qt::ApplicationActive && isVisible()) healthViewModel_->loadHealthStatus();
}

QWidget* DeviceHealthView::makeLoadedPage() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("HealthLoaded"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(makeHeader(page));
    column->addStretch(1);
    auto* padded = new QHBoxLayout();
    padded->setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
    padded->addWidget(makeAttributes(page));
    // The header has no stretch factor, the two spacers have 1 each and the list has 100, so
    // nearly all the spare height goes to the list.
    column->addLayout(padded, 100);
    column->addStretch(1);
    return page;
}

QWidget* DeviceHealthView::makeHeader(QWidget* parent) {
    const auto& health = *healthViewModel_;
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("HealthHeader"));
    // The title column and the two corners all share cell (0, 0) and are placed by alignment
    // alone. The title is therefore centred over the full width of the header, not over what the
    // corners leave.
    auto* overlay = new QGridLayout(header);
    overlay->setContentsMargins(0, 0, 0, 0);

    auto* back = makeBackButton(QStringLiteral("HealthBackButton"), header);
    // The lambda holds the settings model itself, so going back does not depend on reaching it
    // through this view.
    connect(back, &QAbstractButton::clicked, this, [model = settingsViewModel_] { model->back(); });
    auto* backCorner = new QHBoxLayout();
    backCorner->setContentsMargins(10, 14, 0, 0);
    backCorner->addWidget(back);

    auto* help = new StyledButton(ButtonStyles::link(), localized("deviceHealthWhatIsThis"), header);
    help->setObjectName(QStringLiteral("HealthHelpButton"));
    help->setLeadingIcon(TextIconModifier{QStringLiteral("HelpIcon"), 16, 16, Qt::AlignTop});
    help->setMaximumWidth(kHelpLinkMaxWidth);
    connect(help, &QAbstractButton::clicked, this, [this] { openDeviceHealthHelp(this); });
    auto* helpCorner = new QHBoxLayout();
    helpCorner->setContentsMargins(0, 22, 28, 0);
    helpCorner->addWidget(help);

    // The title starts below the two corners, so that neither can cover it however wide its text is; it wraps
    // where the window is too narrow for it.
    const int corners = std::max(backCorner->sizeHint().height(), helpCorner->sizeHint().height());
    auto* titleColumn = new QVBoxLayout();
    // Example: a back button 30 high gives 14 + 30 = 44 and a help link 20 high gives 22 + 20 =
    // 42, so the title's top margin is 44.
    titleColumn->setContentsMargins(12, corners, 12, 0);
    auto* title = textLabel(localized("deviceHealthTitle"), QStringLiteral("DeviceHealthTitle"), header);
    title->setFont(systemFont(kTitleSize, QFont::DemiBold));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    titleColumn->addWidget(title);
    titleColumn->addSpacing(kVerdictIconPadding);
    const auto& verdictIcon = health.isOverallStatusHealthy() ? Palette::deviceSuccessIcon() : Palette::deviceWarningIcon();
    // The verdict below says what the icon shows.
    auto* verdictImage = makeImageLabel(verdictIcon, kVerdictIconSide, verdictIcon.name(), header);
    markDecorative(*verdictImage);
    titleColumn->addWidget(verdictImage, 0, Qt::AlignHCenter);
    titleColumn->addSpacing(kVerdictIconPadding);
    auto* verdict = textLabel(health.overallStatusLabel(), QStringLiteral("HealthOverallStatus"), header);
    verdict->setFont(systemFont(kVerdictSize, QFont::DemiBold));
    titleColumn->addWidget(verdict, 0, Qt::AlignHCenter);
    auto* deviceName = textLabel(health.deviceName(), QStringLiteral("HealthDeviceName"), header);
    // The caption style comes first, for its colour; the font is set after it because the name is
    // drawn at 16 and not at the caption's 15.
    TextStyleModifier{kCaptionSize, QStringLiteral("CaptionColor")}.apply(*deviceName);
    deviceName->setFont(systemFont(kDeviceNameSize, QFont::Normal));
    titleColumn->addWidget(deviceName, 0, Qt::AlignHCenter);

    overlay->addLayout(titleColumn, 0, 0, Qt::AlignTop);
    overlay->addLayout(backCorner, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    overlay->addLayout(helpCorner, 0, 0, Qt::AlignTop | Qt::AlignRight);
    return header;
}

QWidget* DeviceHealthView::makeAttributes(QWidget* parent) {
    const auto& health = *healthViewModel_;
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("HealthAttributesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area itself takes no focus, so Tab goes to the buttons in the rows instead of
    // stopping at the frame around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list follows the viewport's width, which is what makes the rows' texts wrap; the
    // horizontal bar is off, so there is no scrolling sideways to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);

    auto* list = new RoundedBorder(scroll);
    auto* rows = new QVBoxLayout(list);
    // The side margin of 18 puts the content flush with the border. Each row adds its own 24, so
    // its icon starts 42 from the list's edge; separators have no such margin and touch the
    // border.
    rows->setContentsMargins(18, 24, 18, 24);
    rows->setSpacing(0);
    // The layout's own spacing is 0, so two neighbouring rows are 18 + 1 + 18 = 37 apart.
    const auto separate = [&] {
        rows->addSpacing(kSeparatorSpacing);
        rows->addWidget(new Separator(list));
        rows->addSpacing(kSeparatorSpacing);
    };
    rows->addWidget(attributeRow(health.systemHealth(), list));
    separate();
    rows->addWidget(attributeRow(health.passwordHealth(), list));
    separate();
    // A machine without a fingerprint reader has no row for it.
    if (health.touchIDHealth().isEnabled) {
        // The row brings the separator that follows it, so without a reader there is one line, not
        // two, between the password and disk rows.
        rows->addWidget(attributeRow(health.touchIDHealth(), list));
        separate();
    }
    rows->addWidget(attributeRow(health.diskEncryptionHealth(), list));
    // Takes up the height left when the rows are shorter than the viewport, which keeps them
    // together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

}  // namespace quarnel
