/*
 * Turns the health manager's verdicts into the rows of the device-health screen and carries out
 * what a row's button asks for. The four builders share two helpers: healthy() gives a row with a
 * title and nothing to press, needsAttention() one with optional texts and a settings tool. Any
 * status other than healthy yields a row with isHealthy false, so an undetermined check also reads
 * as a warning. No state is kept between calls; the returned row is the whole result.
 */
#include "Authenticator/View/DeviceHealth/DeviceHealthAttributeItem.h"

#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Url.h"
#include "Platform/Workspace.h"

#ifndef VELK_DEVICE_HEALTH_HELP_URL
// A build may define this macro itself; it must be a plain string literal, because
// deviceHealthHelpUrl() pastes it into QStringLiteral at compile time.
#define VELK_DEVICE_HEALTH_HELP_URL "file:///usr/local/share/quarnel/help/device-health.html"
#endif

namespace quarnel {

namespace {

// "label: value", the hint rows' form.
QString hint(const char* labelKey, const std::string& value) {
    return localized(labelKey) + QStringLiteral(": ") + QString::fromStdString(value);
}

DeviceHealthAttributeItem healthy(const char* titleKey) {
    DeviceHealthAttributeItem item;
    item.isHealthy = true;
    item.title = localized(titleKey);
    return item;
}

// A row that needs attention; no remediation label means no settings tool.
DeviceHealthAttributeItem needsAttention(const char* titleKey, const char* descriptionKey,
                                         const char* remediationLabelKey = nullptr,
                                         SystemPreferenceType preferenceType = SystemPreferenceType::unknown) {
    // isHealthy keeps its default of false and isEnabled its default of true, so the row is shown
    // and counted unless a builder says otherwise.
    DeviceHealthAttributeItem item;
    item.title = localized(titleKey);
    if (descriptionKey) item.description = localized(descriptionKey);
    if (remediationLabelKey) item.remediationLabel = localized(remediationLabelKey);
    item.preferenceType = preferenceType;
    return item;
}

// Opening a page starts the browser, which can take a moment; nobody waits for it and its answer changes nothing.
bool openPageOffMain(const QString& address) {
    // False means the address did not parse, which lets openRemediation() go on to the settings
    // tool; true does not tell whether a page appeared.
    const auto url = platform::Url::parse(address.toStdString());
    if (!url) return false;
    platform::Workspace::open(*url);
    return true;
}

}  // namespace

QString deviceHealthHelpUrl() {
    return QStringLiteral(VELK_DEVICE_HEALTH_HELP_URL);
}

void openDeviceHealthHelp() {
    openPageOffMain(deviceHealthHelpUrl());
}

void DeviceHealthAttributeItem::openRemediation() const {
    if (!hasRemediation()) return;
    if (!overrideUrl.isEmpty() && openPageOffMain(overrideUrl)) return;
    SystemPreferencePane::open(preferenceType);
}

// Example: unhealthy with current "14.1" and latest "14.4" gives two hints ending in ": 14.1" and
// ": 14.4". An unknown status still offers the update tool and shows the current version, but
// ignores latestVersion, so remediationHint stays empty and the view adds no label for it.
DeviceHealthAttributeItem makeSystemHealthItem(const std::string& currentVersion,
                                               const std::optional<std::string>& latestVersion, HealthStatus status) {
    if (status == HealthStatus::healthy) return healthy("deviceHealthOSUpToDate");
    if (status == HealthStatus::unhealthy) {
        auto item = needsAttention("deviceHealthUpdateOS", "deviceHealthOSUpdatesKeepDeviceSafe", "deviceHealthUpdateOS",
                                   SystemPreferenceType::softwareUpdate);
        item.currentStateHint = hint("deviceHealthYourOSVersion", currentVersion);
        item.remediationHint = hint("deviceHealthLatestOSVersion", latestVersion.value_or(""));
        return item;
    }
    auto item = needsAttention("deviceHealthCouldntCheckOSVersion", "deviceHealthProblemCheckingOSUpdates",
                               "deviceHealthCheckForUpdates", SystemPreferenceType::softwareUpdate);
    item.currentStateHint = hint("deviceHealthYourOSVersion", currentVersion);
    return item;
}

// Unlike the other builders, this one has no separate undetermined row: unknown gives the same
// texts and button as unhealthy.
DeviceHealthAttributeItem makePasswordHealthItem(HealthStatus status) {
    if (status == HealthStatus::healthy) return healthy("deviceHealthPasswordIsSet");
    return needsAttention("deviceHealthSetAPassword", "deviceHealthPasswordHelpsProtectData", "deviceHealthSetPassword",
                          SystemPreferenceType::password);
}

DeviceHealthAttributeItem makeTouchIDHealthItem(const TouchIDState& state, HealthStatus status) {
    if (status == HealthStatus::healthy) {
        if (state.value != TouchIDState::Case::touchIDNotSupported) return healthy("deviceHealthTouchIDEnabled");
        // Without a reader there is nothing to judge: the row is not shown and counts for nothing.
        auto item = needsAttention("deviceHealthTouchIDNotDetected", nullptr);
        // isHealthy is false here too, so it is this flag that keeps the row out of the list and
        // out of the warning count.
        item.isEnabled = false;
        return item;
    }
    if (status == HealthStatus::unhealthy) {
        return needsAttention("deviceHealthEnableTouchID", "deviceHealthTouchIDHelpsProtectData",
                              "deviceHealthEnableTouchID", SystemPreferenceType::touchID);
    }
    // No button, as no settings tool is named, yet isEnabled stays true: the row is shown and adds
    // one warning.
    return needsAttention("deviceHealthTouchIDNotDetected", "deviceHealthProblemDetectingTouchID");
}

DeviceHealthAttributeItem makeDiskEncryptionHealthItem(HealthStatus status) {
    if (status == HealthStatus::healthy) return healthy("deviceHealthDiskEncrypted");
    if (status == HealthStatus::unhealthy) {
        // The button leads to the help page: the settings tools have no place to encrypt a disk afterwards.
        auto item = needsAttention("deviceHealthDiskNotEncrypted", "deviceHealthDiskEncryptionProvidesProtection",
                                   "deviceHealthLearnMore");
        // preferenceType stays unknown, so this address alone makes hasRemediation() true and the
        // button appear.
        item.overrideUrl = deviceHealthHelpUrl();
        return item;
    }
    return needsAttention("deviceHealthCouldntCheckEncryption", "deviceHealthProblemCheckingEncryption");
}

}  // namespace quarnel
