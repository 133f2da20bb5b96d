#include "Authenticator/View/DeviceHealth/DeviceHealthAttributeItem.h"

#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Dispatch.h"
#include "Platform/Url.h"
#include "Platform/Workspace.h"

#ifndef VELK_DEVICE_HEALTH_HELP_URL
#define VELK_DEVICE_HEALTH_HELP_URL "file:///usr/local/share/quarnel/help/device-health.html"
#endif

namespace quarnel {

namespace {

// "label: value", the hint rows' form.
QString hint(const char* labelKey, const std::string& value) {
    return localized(labelKey) + QStringLiteral(": ") + QString::fromStdString(value);
}

DeviceHealthAttributeItem healthy(const char* titleKey) {
    return {.isHealthy = true, .title = localized(titleKey)};
}

// Opening a page starts the browser, which can take a moment; nobody waits for it and its answer changes nothing.
bool openPageOffMain(const QString& address) {
    const auto url = platform::Url::parse(address.toStdString());
    if (!url) return false;
    platform::DispatchQueue::global()->async([url = *url] { (void)platform::Workspace::openURL(url); });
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

DeviceHealthAttributeItem makeSystemHealthItem(const std::string& currentVersion,
                                               const std::optional<std::string>& latestVersion, HealthStatus status) {
    switch (status) {
        case HealthStatus::healthy:
            return healthy("deviceHealthOSUpToDate");
        case HealthStatus::unhealthy:
            return {.title = localized("deviceHealthUpdateOS"),
                    .description = localized("deviceHealthOSUpdatesKeepDeviceSafe"),
                    .currentStateHint = hint("deviceHealthYourOSVersion", currentVersion),
                    .remediationHint = hint("deviceHealthLatestOSVersion", latestVersion.value_or("")),
                    .remediationLabel = localized("deviceHealthUpdateOS"),
                    .preferenceType = SystemPreferenceType::softwareUpdate};
        case HealthStatus::unknown:
            break;
    }
    return {.title = localized("deviceHealthCouldntCheckOSVersion"),
            .description = localized("deviceHealthProblemCheckingOSUpdates"),
            .currentStateHint = hint("deviceHealthYourOSVersion", currentVersion),
            .remediationLabel = localized("deviceHealthCheckForUpdates"),
            .preferenceType = SystemPreferenceType::softwareUpdate};
}

DeviceHealthAttributeItem makePasswordHealthItem(HealthStatus status) {
    if (status == HealthStatus::healthy) return healthy("deviceHealthPasswordIsSet");
    return {.title = localized("deviceHealthSetAPassword"),
            .description = localized("deviceHealthPasswordHelpsProtectData"),
            .remediationLabel = localized("deviceHealthSetPassword"),
            .preferenceType = SystemPreferenceType::password};
}

DeviceHealthAttributeItem makeTouchIDHealthItem(const TouchIDState& state, HealthStatus status) {
    switch (status) {
        case HealthStatus::healthy:
            // Without a reader there is nothing to judge: the row is not shown and counts for nothing.
            if (state.value == TouchIDState::Case::touchIDNotSupported) {
                return {.title = localized("deviceHealthTouchIDNotDetected"), .isEnabled = false};
            }
            return healthy("deviceHealthTouchIDEnabled");
        case HealthStatus::unhealthy:
            return {.title = localized("deviceHealthEnableTouchID"),
                    .description = localized("deviceHealthTouchIDHelpsProtectData"),
                    .remediationLabel = localized("deviceHealthEnableTouchID"),
                    .preferenceType = SystemPreferenceType::touchID};
        case HealthStatus::unknown:
            break;
    }
    return {.title = localized("deviceHealthTouchIDNotDetected"),
            .description = localized("deviceHealthProblemDetectingTouchID")};
}

DeviceHealthAttributeItem makeDiskEncryptionHealthItem(HealthStatus status) {
    switch (status) {
        case HealthStatus::healthy:
            return healthy("deviceHealthDiskEncrypted");
        case HealthStatus::unhealthy:
            return {.title = localized("deviceHealthDiskNotEncrypted"),
                    .description = localized("deviceHealthDiskEncryptionProvidesProtection"),
                    .remediationLabel = localized("deviceHealthLearnMore"),
                    .overrideUrl = deviceHealthHelpUrl()};
        case HealthStatus::unknown:
            break;
    }
    return {.title = localized("deviceHealthCouldntCheckEncryption"),
            .description = localized("deviceHealthProblemCheckingEncryption")};
}

}  // namespace quarnel
