#pragma once

#include <memory>

#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Platform/HttpRequestParser.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// What the loopback server's listeners and connections work with.
struct LoopbackServices {
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
    std::shared_ptr<LocalPeerCheck> peerCheck;
    // A request is read whole within these; a connection that completes none within the idle time is closed.
    platform::HttpServerLimits limits{};
};

}  // namespace quarnel
