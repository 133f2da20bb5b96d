#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/DeviceHealth/DeviceHealthViewModel.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"

class QStackedLayout;

namespace quarnel {

class InProgressView;

// The device-health screen: the progress view while the model loads; then a header with the verdict, the
// device's name, Back and the help link, and a bordered list of the rows (operating system, password, the
// fingerprint reader when the machine has one, disk encryption), where a row that needs attention explains why
// and offers its remediation. Back goes through the settings model (to the settings, or off the main window).
// Each time the application becomes active while the screen is shown, the model loads again. One screen and one
// model per showing. Main thread only.
class DeviceHealthView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTitleSize = 24;
    static constexpr int kVerdictIconSide = 48;
    static constexpr int kVerdictIconPadding = 16;
    static constexpr int kVerdictSize = 18;
    static constexpr int kDeviceNameSize = 16;
    static constexpr int kCaptionSize = 15;
    static constexpr int kListPadding = 12;
    static constexpr int kRowIconSide = 22;
    static constexpr int kRowIconSpacing = 12;
    static constexpr int kRowSideMargin = 24;
    static constexpr int kSeparatorSpacing = 18;
    static constexpr int kHelpLinkMaxWidth = 175;

    DeviceHealthView(std::shared_ptr<SettingsViewModel> settingsViewModel,
                     std::shared_ptr<DeviceHealthViewModel> healthViewModel, QWidget* parent = nullptr);

    const std::shared_ptr<SettingsViewModel>& settingsViewModel() const { return settingsViewModel_; }
    const std::shared_ptr<DeviceHealthViewModel>& healthViewModel() const { return healthViewModel_; }
    // The page shown: the progress view while loading, else the header and rows of the latest evaluation.
    bool showsProgress() const;

private:
    void showState();
    QWidget* makeLoadedPage();
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeAttributes(QWidget* parent);
    void reloadIfShown(Qt::ApplicationState state);

    const std::shared_ptr<SettingsViewModel> settingsViewModel_;
    const std::shared_ptr<DeviceHealthViewModel> healthViewModel_;
    QStackedLayout* pages_ = nullptr;
    QPointer<InProgressView> progress_;
};

}  // namespace quarnel
