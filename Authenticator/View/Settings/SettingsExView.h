#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"

class QStackedLayout;

namespace quarnel {

class DeviceHealthView;
class MainSettingsView;

// The settings window content: the settings, or the device-health screen in their place while the model's
// showDeviceHealth is true. Each time it turns true a new device-health screen is made, with a new model from the
// factory; when it turns false that screen goes and the settings come back. Main thread only.
class SettingsExView : public QWidget {
    Q_OBJECT

public:
    SettingsExView(std::shared_ptr<SettingsViewModel> viewModel, std::shared_ptr<DeviceHealthModelFactory> healthModels,
                   QWidget* parent = nullptr);

    const std::shared_ptr<SettingsViewModel>& viewModel() const { return viewModel_; }
    MainSettingsView* settingsView() const;
    // The device-health screen while it is shown, else none.
    DeviceHealthView* deviceHealthView() const;

private:
    void showContent(bool showDeviceHealth);

    const std::shared_ptr<SettingsViewModel> viewModel_;
    const std::shared_ptr<DeviceHealthModelFactory> healthModels_;
    QStackedLayout* pages_ = nullptr;
    QPointer<MainSettingsView> settings_;
    QPointer<DeviceHealthView> deviceHealth_;
};

}  // namespace quarnel
