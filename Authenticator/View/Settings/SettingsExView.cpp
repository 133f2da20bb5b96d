/*
 * Switches one stacked layout between the settings page, which is kept throughout, and a
 * device-health page made on demand. The view model's showDeviceHealthChanged signal drives each
 * switch through showContent(), which the constructor also calls once so that the first page
 * matches the model's current state.
 */
#include "Authenticator/View/Settings/SettingsExView.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/Settings/MainSettingsView.h"
#include "Authenticator/View/Styles/FixedContent.h"

namespace quarnel {

SettingsExView::SettingsExView(std::shared_ptr<SettingsViewModel> viewModel,
                               std::shared_ptr<DeviceHealthModelFactory> healthModels, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), healthModels_(std::move(healthModels)) {
    setObjectName(QStringLiteral("SettingsExView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pages = new QWidget(this);
    pages_ = new QStackedLayout(pages);
    layout->addWidget(pages);

    // The parameter was moved from above, so the member is used here. This page must be added
    // first: showContent() returns to it as index 0.
    settings_ = new MainSettingsView(viewModel_);
    pages_->addWidget(new FixedContent(settings_, pages));

    connect(viewModel_.get(), &SettingsViewModel::showDeviceHealthChanged, this,
            [this](bool show) { showContent(show); });
    showContent(viewModel_->showDeviceHealth());
}

MainSettingsView* SettingsExView::settingsView() const {
    return settings_;
}

DeviceHealthView* SettingsExView::deviceHealthView() const {
    return deviceHealth_;
}

void SettingsExView::showContent(bool showDeviceHealth) {
    if (deviceHealth_) {
        pages_->removeWidget(deviceHealth_);
        // deleteLater keeps the old page alive until control is back in the event loop, so a
        // handler of that page still running can finish. The pointer is cleared by hand because
        // QPointer turns null only at the actual deletion.
        deviceHealth_->deleteLater();
        deviceHealth_ = nullptr;
    }
    if (!showDeviceHealth) {
        pages_->setCurrentIndex(0);
        return;
    }
    deviceHealth_ = new DeviceHealthView(viewModel_, healthModels_->makeModel());
    pages_->addWidget(deviceHealth_);
    pages_->setCurrentWidget(deviceHealth_);
}

}  // namespace quarnel
