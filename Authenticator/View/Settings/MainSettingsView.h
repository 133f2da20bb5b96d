#pragma once

#include <QPointer>
#include <QRadioButton>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Settings/SettingsViewModel.h"

class QButtonGroup;
class QCheckBox;

namespace quarnel {

// One choice of the theme picker: a radio item whose label is a picture of the theme (87 x 87) above its name.
// The whole item, picture and name included, takes the click. Main thread only.
class ThemeItemView : public QRadioButton {
    Q_OBJECT

public:
    static constexpr int kImageSide = 87;
    static constexpr int kLabelSize = 14;
    static constexpr int kTrailingMargin = 40;

    ThemeItemView(const QString& iconKey, const char* themeLabelKey, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& position) const override;
};

// The settings: a header with the title and Back; the theme picker; the security section with the device-health
// link while the model offers it; the diagnostics check box, disabled while an administrator decides. Every
// control reads the model and writes through it. Main thread only.
class MainSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTitleSize = 24;
    static constexpr int kSectionTitleSize = 16;
    static constexpr int kSectionMargin = 40;
    static constexpr int kPickerLeadingMargin = -6;
    static constexpr int kCheckBoxLabelMargin = 12;

    explicit MainSettingsView(std::shared_ptr<SettingsViewModel> viewModel, QWidget* parent = nullptr);

    const std::shared_ptr<SettingsViewModel>& viewModel() const { return viewModel_; }

private:
    QWidget* makeHeader();
    QWidget* makeThemeSection();
    QWidget* makeSecuritySection();
    QWidget* makeDiagnosticsSection();
    void showTheme(Appearance theme);

    const std::shared_ptr<SettingsViewModel> viewModel_;
    QPointer<QButtonGroup> themes_;
    QPointer<QCheckBox> diagnostics_;
};

}  // namespace quarnel
