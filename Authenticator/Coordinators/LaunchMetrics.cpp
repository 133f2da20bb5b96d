/*
 * Settles the reporting choice and the trace identifier on the collector first, then tracks the
 * launch's two events, so both come after that set-up.
 */
#include "Authenticator/Coordinators/LaunchMetrics.h"

namespace quarnel {

void recordLaunchMetrics(MetricsCollectorProtocol& metricsLogger, const SettingsStorageProtocol& settingsStorage,
                         TraceId& traceIds) {
    metricsLogger.setMetricsReportingEnabled(
        settingsStorage.configCollection()->boolValue(SettingsStorageManager::kReportingEnabledKey, false));
    const std::string traceId = traceIds.getTraceId();
    metricsLogger.setTraceID(traceId);
    // Works on a copy of the defaults and sets it back whole: other properties stay, and an
    // earlier traceId is overwritten.
    auto properties = metricsLogger.defaultProperties();
    properties["traceId"] = traceId;
    metricsLogger.setDefaultProperties(std::move(properties));

    metricsLogger.trackEvent(UsageEventName::primaryApplicationLaunchSuccess, "info", {}, nullptr);
    metricsLogger.trackEvent(UsageEventName::buildType, "info",
                             {{"value", std::string(rawValue(UsageEventName::installationTypeDeveloperID))}}, nullptr);
}

}  // namespace quarnel
