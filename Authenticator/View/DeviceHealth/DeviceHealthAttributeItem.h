#pragma once

#include <QString>

#include <optional>
#include <string>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/View/Kit/SystemPreferencePane.h"

class QWidget;

namespace quarnel {

// One row of the device-health screen: what it says, and what its button opens. The texts are already
// localised when the item is built.
struct DeviceHealthAttributeItem {
    bool isHealthy = false;
    QString title;
    QString description;
    QString currentStateHint;   // the device's present value, "label: value"
    QString remediationHint;    // the value to reach, "label: value"
    QString remediationLabel;   // the button's title
    SystemPreferenceType preferenceType = SystemPreferenceType::unknown;
    bool isEnabled = true;      // false only for the fingerprint row of a machine without a reader
    QString overrideUrl;        // a page the button opens instead of the settings tool; empty when none

    // The row offers a button: it has a settings tool or a page to open.
    bool hasRemediation() const { return preferenceType != SystemPreferenceType::unknown || !overrideUrl.isEmpty(); }

    // The button's action: the override page when it parses as a URL (opened off the main thread), else the
    // settings tool of preferenceType; nothing for a row without either. When neither the page nor a settings tool
    // opens, the user is told over `context`'s window what to do instead. Main thread.
    void openRemediation(QWidget* context = nullptr) const;

    bool operator==(const DeviceHealthAttributeItem&) const = default;
};

// The device-health help page: the build's address, by default the page shipped with the application.
QString deviceHealthHelpUrl();

// Opens the help page off the main thread; when it cannot be opened the user is told so over `context`'s window.
void openDeviceHealthHelp(QWidget* context = nullptr);

// The row builders, by the status the health manager gave (unhealthy: action needed; unknown: undetermined).
DeviceHealthAttributeItem makeSystemHealthItem(const std::string& currentVersion,
                                               const std::optional<std::string>& latestVersion, HealthStatus status);
DeviceHealthAttributeItem makePasswordHealthItem(HealthStatus status);
DeviceHealthAttributeItem makeTouchIDHealthItem(const TouchIDState& state, HealthStatus status);
DeviceHealthAttributeItem makeDiskEncryptionHealthItem(HealthStatus status);

}  // namespace quarnel
