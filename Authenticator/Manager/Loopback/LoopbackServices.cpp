/*
 * Fills the service bundle with the shared logger and metrics collector and the system peer check.
 */
#include "Authenticator/Manager/Loopback/LoopbackServices.h"

#include "Authenticator/Utils/Logger.h"

namespace quarnel {

LoopbackServices LoopbackServices::standard() {
    return {
        .log = Logger::shared(), .metricsLogger = MetricsCollector::shared(), .peerCheck = LocalPeerCheck::system()};
}

}  // namespace quarnel
