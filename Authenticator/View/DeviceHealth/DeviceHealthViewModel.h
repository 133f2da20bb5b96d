#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthAttributeItem.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// The model behind the device-health screen: reads this machine's facts (display name, fingerprint reader,
// password, disk encryption, operating-system version), has the health manager judge them, and shows the four
// judgements as rows with one overall verdict.
//
// Lives on the main thread, where every property is written and announces its change. A load gathers and awaits
// on a worker and publishes everything in one main-queue step, healthStatusLoaded last. Loads overlap (each
// activation of the application starts one) and are not cancelled; each takes a generation number and only the
// latest started publishes, so an evaluation begun before the user fixed something never replaces a newer one.
class DeviceHealthViewModel : public QObject, public std::enable_shared_from_this<DeviceHealthViewModel> {
    Q_OBJECT
    Q_PROPERTY(bool healthStatusLoaded READ healthStatusLoaded NOTIFY healthStatusLoadedChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(bool isOverallStatusHealthy READ isOverallStatusHealthy NOTIFY isOverallStatusHealthyChanged)
    Q_PROPERTY(QString overallStatusLabel READ overallStatusLabel NOTIFY overallStatusLabelChanged)

    struct Passkey {};

public:
    // Makes the model and starts its first load. worker: where the facts are read (they wait on the system bus, so
    // not the shared worker pool) and the evaluation awaited.
    static std::shared_ptr<DeviceHealthViewModel> make(
        std::shared_ptr<const DeviceHealthDependencies> dependencies,
        std::shared_ptr<platform::DispatchQueue> worker = deviceAttributesQueue());
    DeviceHealthViewModel(Passkey, std::shared_ptr<const DeviceHealthDependencies> dependencies,
                          std::shared_ptr<platform::DispatchQueue> worker);

    // A finished evaluation is on display; false while the latest load runs.
    bool healthStatusLoaded() const { return healthStatusLoaded_; }
    const QString& deviceName() const { return deviceName_; }
    // No applicable row needs attention.
    bool isOverallStatusHealthy() const { return isOverallStatusHealthy_; }
    const QString& overallStatusLabel() const { return overallStatusLabel_; }
    const DeviceHealthAttributeItem& systemHealth() const { return systemHealth_; }
    const DeviceHealthAttributeItem& passwordHealth() const { return passwordHealth_; }
    const DeviceHealthAttributeItem& touchIDHealth() const { return touchIDHealth_; }
    const DeviceHealthAttributeItem& diskEncryptionHealth() const { return diskEncryptionHealth_; }

    // Starts one full evaluation; the screen falls back to its progress view until it is published.
    void loadHealthStatus();

    // The verdict from the four rows: an undetermined row counts as a warning, a row that does not apply (no
    // fingerprint reader) counts for nothing.
    void updateOverallStatus();

Q_SIGNALS:
    void healthStatusLoadedChanged(bool loaded);
    void deviceNameChanged(const QString& name);
    void isOverallStatusHealthyChanged(bool healthy);
    void overallStatusLabelChanged(const QString& label);
    void systemHealthChanged();
    void passwordHealthChanged();
    void touchIDHealthChanged();
    void diskEncryptionHealthChanged();

private:
    struct Evaluation {
        QString deviceName;
        DeviceAttributes attributes;
        DeviceHealthResult result;
    };

    // Reads the facts and awaits the judgement; runs on the worker. answer runs once, on any thread.
    static void evaluate(const DeviceHealthDependencies& dependencies, std::function<void(Evaluation)> answer);
    void publish(std::uint64_t generation, const Evaluation& evaluation);

    void setHealthStatusLoaded(bool loaded);
    void setDeviceName(const QString& name);
    void setOverallStatus(bool healthy, const QString& label);
    void setItem(DeviceHealthAttributeItem& field, DeviceHealthAttributeItem item, void (DeviceHealthViewModel::*changed)());

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const std::shared_ptr<const DeviceHealthDependencies> dependencies_;
    const std::shared_ptr<platform::DispatchQueue> worker_;
    std::uint64_t latestGeneration_ = 0;

    bool healthStatusLoaded_ = false;
    QString deviceName_;
    bool isOverallStatusHealthy_ = false;
    QString overallStatusLabel_;
    DeviceHealthAttributeItem systemHealth_;
    DeviceHealthAttributeItem passwordHealth_;
    DeviceHealthAttributeItem touchIDHealth_;
    DeviceHealthAttributeItem diskEncryptionHealth_;
};

}  // namespace quarnel
