#include "Authenticator/View/Settings/MainSettingsView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "Authenticator/View/Styles/ScreenParts.h"
#include "Authenticator/View/Styles/TextStyles.h"

namespace quarnel {

namespace {

QLabel* sectionTitle(const char* key, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    setPlainText(*label, localized(key));
    label->setFont(systemFont(MainSettingsView::kSectionTitleSize, QFont::DemiBold));
    return label;
}

// A spacer that takes a share of the free height, and can be hidden with the section it follows.
QWidget* flexibleSpace(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return space;
}

// A section placed at the leading margin, or `margin` from the leading edge.
QHBoxLayout* indented(QWidget* section, int margin = MainSettingsView::kSectionMargin) {
    auto* line = new QHBoxLayout();
    line->setContentsMargins(margin, 0, 0, 0);
    line->addWidget(section);
    line->addStretch(1);
    return line;
}

// A check box whose label wraps to the width its layout gives it: on one line the diagnostics label needs more
// than the main window leaves beside the section margin. The whole box, label included, takes the click.
class WrappingCheckBox final : public QCheckBox {
public:
    WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
        // A check box keeps its one line's width by default; this one may be narrower, and as tall as its text.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    QSize minimumSizeHint() const override {
        int longestWord = 0;
        for (const auto& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            longestWord = std::max(longestWord, fontMetrics().horizontalAdvance(word));
        }
        return {textLeft() + longestWord, QCheckBox::minimumSizeHint().height()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QRect room(0, 0, std::max(1, width - textLeft()), QWIDGETSIZE_MAX);
        return std::max(QCheckBox::sizeHint().height(), fontMetrics().boundingRect(room, kTextFlags, text()).height());
    }

protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    void paintEvent(QPaintEvent* /*event*/) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();  // the indicator (and focus ring) only; the text is drawn wrapped below
        painter.drawControl(QStyle::CE_CheckBox, option);
        style()->drawItemText(&painter, rect().adjusted(textLeft(), 0, 0, 0), kTextFlags, palette(), isEnabled(),
                              text(), QPalette::WindowText);
    }

private:
    static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

    int textLeft() const {
        return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
               style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    }
};

}  // namespace

ThemeItemView::ThemeItemView(const QString& iconKey, const char* themeLabelKey, QWidget* parent)
    : QRadioButton(parent) {
    setObjectName(QString::fromLatin1(themeLabelKey));
    setAccessibleName(localized(themeLabelKey));
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(indicator, 0, kTrailingMargin, 0);
    if (const auto* named = Palette::imageNamed(iconKey.toStdString())) {
        auto* image = makeImageLabel(*named, kImageSide, iconKey, this);
        markDecorative(*image);  // the theme's name is the label below
        column->addWidget(image, 0, Qt::AlignHCenter);
    }
    auto* label = new QLabel(this);
    label->setObjectName(objectName() + QStringLiteral("Label"));
    setPlainText(*label, localized(themeLabelKey));
    label->setFont(systemFont(kLabelSize, QFont::Normal));
    label->setContentsMargins(6, 0, 0, 0);
    column->addWidget(label, 0, Qt::AlignLeading);
}

QSize ThemeItemView::sizeHint() const {
    return layout()->sizeHint();
}

bool ThemeItemView::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

MainSettingsView::MainSettingsView(std::shared_ptr<SettingsViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    setObjectName(QStringLiteral("MainSettingsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(makeHeader());
    column->addWidget(flexibleSpace(this));
    // The theme picker reaches kPickerLeadingMargin past the sections' margin (its title does not): a layout
    // takes no negative margin, so the section starts there and its title is indented back.
    column->addLayout(indented(makeThemeSection(), kSectionMargin + kPickerLeadingMargin));
    column->addWidget(flexibleSpace(this));
    auto* security = makeSecuritySection();
    auto* securitySpace = flexibleSpace(this);
    column->addLayout(indented(security));
    column->addWidget(securitySpace);
    column->addLayout(indented(makeDiagnosticsSection()));
    column->addWidget(flexibleSpace(this));

    const auto showSecurity = [security, securitySpace](bool shown) {
        security->setVisible(shown);
        securitySpace->setVisible(shown);
    };
    showSecurity(viewModel_->deviceHealthEnabled());
    connect(viewModel_.get(), &SettingsViewModel::deviceHealthEnabledChanged, this, showSecurity);
    ScreenKeys::install(*this);
}

QWidget* MainSettingsView::makeHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("SettingsHeader"));
    auto* overlay = new QGridLayout(header);
    overlay->setContentsMargins(0, 0, 0, 0);

    auto* title = sectionTitle("settings", QStringLiteral("SettingsTitle"), header);
    title->setFont(systemFont(kTitleSize, QFont::DemiBold));
    title->setContentsMargins(12, 12, 12, 12);
    overlay->addWidget(title, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    auto* back = makeBackButton(QStringLiteral("SettingsBackButton"), header);
    connect(back, &QAbstractButton::clicked, this, [model = viewModel_] { model->closeSettings(); });
    auto* corner = new QHBoxLayout();
    corner->setContentsMargins(10, 14, 0, 0);
    corner->addWidget(back);
    overlay->addLayout(corner, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    return header;
}

QWidget* MainSettingsView::makeThemeSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("ThemeSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = sectionTitle("theme", QStringLiteral("ThemeTitle"), section);
    title->setContentsMargins(-kPickerLeadingMargin, 0, 0, 0);
    column->addWidget(title);

    themes_ = new QButtonGroup(section);
    themes_->setExclusive(true);
    auto* picker = new QHBoxLayout();
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(0);
    struct Choice {
        const char* iconKey;
        const char* labelKey;
        Appearance theme;
    };
    for (const auto& [iconKey, labelKey, theme] : {Choice{"LightModeIcon", "themeLightMode", Appearance::LIGHT},
                                                   Choice{"DarkModeIcon", "themeDarkMode", Appearance::DARK},
                                                   Choice{"SystemModeIcon", "themeSystemMode", Appearance::SYSTEM}}) {
        auto* item = new ThemeItemView(QString::fromLatin1(iconKey), labelKey, section);
        themes_->addButton(item, static_cast<int>(theme));
        picker->addWidget(item);
    }
    picker->addStretch(1);
    column->addLayout(picker);

    showTheme(viewModel_->selectedTheme());
    connect(themes_, &QButtonGroup::idClicked, this,
            [model = viewModel_](int id) { model->selectTheme(static_cast<Appearance>(id)); });
    connect(viewModel_.get(), &SettingsViewModel::selectedThemeChanged, this,
            [this](Appearance theme) { showTheme(theme); });
    return section;
}

void MainSettingsView::showTheme(Appearance theme) {
    auto* chosen = themes_->button(static_cast<int>(theme));
    if (!chosen) return;
    chosen->setChecked(true);
    // A radio group is one stop for Tab, at its chosen button: the arrows move the choice on from there. The
    // group itself keeps Tab only on the button that took the focus, so until one did, Tab would enter at the
    // first button, and the arrows, leaving a button that is not chosen, would move the focus without choosing.
    for (auto* button : themes_->buttons()) button->setFocusPolicy(button == chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

QWidget* MainSettingsView::makeSecuritySection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("SecuritySection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionTitle("security", QStringLiteral("SecuritySettingsSection"), section));
    auto* button = new StyledButton(ButtonStyles::secondary(), localized("deviceHealthViewHealth"), section);
    button->setObjectName(QStringLiteral("ViewDeviceHealthButton"));
    connect(button, &QAbstractButton::clicked, this, [model = viewModel_] { model->openDeviceHealth(); });
    column->addWidget(button, 0, Qt::AlignLeading);
    return section;
}

QWidget* MainSettingsView::makeDiagnosticsSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("DiagnosticsSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionTitle("helpImproveQuarnel", QStringLiteral("DiagnosticsTitle"), section));
    diagnostics_ = new WrappingCheckBox(localized("automaticallySendCrashReportsToVelk"), section);
    diagnostics_->setObjectName(QStringLiteral("DiagnosticsCheckBox"));
    diagnostics_->setChecked(viewModel_->reportDiagnostics());
    diagnostics_->setEnabled(viewModel_->canChangeDiagnostics());
    column->addWidget(diagnostics_);

    connect(diagnostics_, &QCheckBox::toggled, this,
            [model = viewModel_](bool checked) { model->setReportDiagnostics(checked); });
    connect(viewModel_.get(), &SettingsViewModel::reportDiagnosticsChanged, diagnostics_, &QCheckBox::setChecked);
    connect(viewModel_.get(), &SettingsViewModel::canChangeDiagnosticsChanged, diagnostics_, &QCheckBox::setEnabled);
    return section;
}

}  // namespace quarnel
