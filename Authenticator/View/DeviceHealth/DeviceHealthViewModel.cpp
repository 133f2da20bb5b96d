/*
 * Loads the device's state and publishes it as the properties the screen reads. loadHealthStatus()
 * clears the loaded flag on the main thread and hands the slow part to the worker queue; there
 * evaluate() gathers the attributes and asks the health manager, whose answer goes to publish() on
 * the main queue. The model's own fields are changed on the main thread only, so they need no
 * lock. Signals go out just for values that changed, and the loaded flag is set last, so a
 * listener that waits for it sees a complete result.
 */
#include "Authenticator/View/DeviceHealth/DeviceHealthViewModel.h"

#include <array>
#include <utility>

#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/BoundCallback.h"

namespace quarnel {

std::shared_ptr<DeviceHealthViewModel> DeviceHealthViewModel::make(
    std::shared_ptr<const DeviceHealthDependencies> dependencies, std::shared_ptr<platform::DispatchQueue> worker) {
    auto model = std::make_shared<DeviceHealthViewModel>(Passkey{}, std::move(dependencies), std::move(worker));
    // The load starts here and not in the constructor because it needs weak_from_this(), which is
    // empty until a shared_ptr owns the object.
    model->loadHealthStatus();
    return model;
}

// The rows begin as undetermined ones, the password row as unhealthy because its builder has no
// separate row for unknown. publish() sets all four before it raises the loaded flag.
DeviceHealthViewModel::DeviceHealthViewModel(Passkey, std::shared_ptr<const DeviceHealthDependencies> dependencies,
                                             std::shared_ptr<platform::DispatchQueue> worker)
    : dependencies_(std::move(dependencies)),
      worker_(std::move(worker)),
      systemHealth_(makeSystemHealthItem("", std::nullopt, HealthStatus::unknown)),
      passwordHealth_(makePasswordHealthItem(HealthStatus::unhealthy)),
      touchIDHealth_(makeTouchIDHealthItem(TouchIDState{}, HealthStatus::unknown)),
      diskEncryptionHealth_(makeDiskEncryptionHealthItem(HealthStatus::unknown)) {}

void DeviceHealthViewModel::loadHealthStatus() {
    onMain_.check();
    setHealthStatusLoaded(false);
    // Numbers the load so that publish() can tell a late answer. Example: load 1 is running when
    // the application becomes active again and load 2 starts; the answer of 1 finds
    // latestGeneration_ at 2 and is dropped, whichever of the two comes first.
    const auto generation = ++latestGeneration_;
    auto publishOnMain = platform::bindToOwner(
        weak_from_this(), platform::DispatchQueue::main(),
        [generation](DeviceHealthViewModel& model, Evaluation evaluation) { model.publish(generation, evaluation); });
    // The worker holds the services, not the model: a load outlives a screen that closed, so its log entries and
    // usage events are kept; only its result is dropped.
    worker_->async([dependencies = dependencies_, publishOnMain = std::move(publishOnMain)]() mutable {
        evaluate(*dependencies, std::move(publishOnMain));
    });
}

void DeviceHealthViewModel::evaluate(const DeviceHealthDependencies& dependencies,
                                     std::function<void(Evaluation)> answer) {
    const Context context(ScenarioName::healthCheckUI, nullptr);
    Evaluation evaluation;
    evaluation.attributes = gatherDeviceAttributes(*dependencies.deviceAttributeManager(), context);
    evaluation.deviceName = QString::fromStdString(evaluation.attributes.deviceName.value_or(""));
    const auto asked = evaluation.attributes;  // the evaluation moves into the completion below
    // The completion owns the evaluation and the answer callback and uses neither `dependencies`
    // nor `context`, so it still works if the manager calls it after this function has returned.
    dependencies.deviceHealthManager()->evaluateHealth(
        asked, [evaluation = std::move(evaluation), answer = std::move(answer)](DeviceHealthResult result) mutable {
            evaluation.result = std::move(result);
            answer(std::move(evaluation));
        });
}

void DeviceHealthViewModel::publish(std::uint64_t generation, const Evaluation& evaluation) {
    onMain_.check();
    // A later load is under way or done: its result is the newer one.
    if (generation != latestGeneration_) return;
    const auto& result = evaluation.result;
    setDeviceName(evaluation.deviceName);
    setItem(systemHealth_,
            makeSystemHealthItem(evaluation.attributes.currentOSVersion, result.latestOSVersion, result.osVersionStatus),
            &DeviceHealthViewModel::systemHealthChanged);
    setItem(passwordHealth_, makePasswordHealthItem(result.passwordStatus),
            &DeviceHealthViewModel::passwordHealthChanged);
    setItem(touchIDHealth_, makeTouchIDHealthItem(evaluation.attributes.touchIDState, result.touchIDStatus),
            &DeviceHealthViewModel::touchIDHealthChanged);
    setItem(diskEncryptionHealth_, makeDiskEncryptionHealthItem(result.diskEncryptionStatus),
            &DeviceHealthViewModel::diskEncryptionHealthChanged);
    // The count is taken from the four rows, so this must follow the setItem() calls.
    updateOverallStatus();
    setHealthStatusLoaded(true);
}

void DeviceHealthViewModel::updateOverallStatus() {
    onMain_.check();
    int warnings = 0;
    for (const auto* item : std::array{&systemHealth_, &passwordHealth_, &touchIDHealth_, &diskEncryptionHealth_}) {
        // Example: password unhealthy, disk encryption undetermined, system healthy and no
        // fingerprint reader give 2, and the label ends in ": 2". The reader's row is unhealthy as
        // well but not enabled, so it is skipped.
        if (item->isEnabled && !item->isHealthy) ++warnings;
    }
    const bool healthy = warnings == 0;
    setOverallStatus(healthy, healthy ? localized("deviceHealthYourDeviceIsUpToDate")
                                      : localized("deviceHealthWarningsFound") + QStringLiteral(": ") +
                                            QString::number(warnings));
}

void DeviceHealthViewModel::setHealthStatusLoaded(bool loaded) {
    if (loaded == healthStatusLoaded_) return;
    healthStatusLoaded_ = loaded;
    emit healthStatusLoadedChanged(loaded);
}

void DeviceHealthViewModel::setDeviceName(const QString& name) {
    if (name == deviceName_) return;
    deviceName_ = name;
    emit deviceNameChanged(name);
}

// The flag's signal goes out before the label is replaced, so a listener to that signal can still
// read the old label; one that needs both should wait for healthStatusLoadedChanged.
void DeviceHealthViewModel::setOverallStatus(bool healthy, const QString& label) {
    if (healthy != isOverallStatusHealthy_) {
        isOverallStatusHealthy_ = healthy;
        emit isOverallStatusHealthyChanged(healthy);
    }
    if (label != overallStatusLabel_) {
        overallStatusLabel_ = label;
        emit overallStatusLabelChanged(label);
    }
}

// One setter serves all four rows: `changed` is a pointer to the signal that belongs to `field`.
// The comparison covers every member, texts included, and the field is assigned before the signal
// so that listeners read the new row.
void DeviceHealthViewModel::setItem(DeviceHealthAttributeItem& field, DeviceHealthAttributeItem item,
                                    void (DeviceHealthViewModel::*changed)()) {
    if (item == field) return;
    field = std::move(item);
    emit(this->*changed)();
}

}  // namespace quarnel
