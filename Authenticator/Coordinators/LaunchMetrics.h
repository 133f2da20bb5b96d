#pragma once

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"

namespace quarnel {

// Usage reporting as a launch sets it up: the user's reporting choice (default off), the installation's trace
// identifier as the collector's own and as the default property "traceId"; then the launch's two events,
// "primaryApplicationLaunchSuccess" and "buildType". Shared by the regular launch and the key reset, which both
// start the application's services afresh.
void recordLaunchMetrics(MetricsCollectorProtocol& metricsLogger, const SettingsStorageProtocol& settingsStorage,
                         TraceId& traceIds);

}  // namespace quarnel
