#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Authenticator/Manager/Loopback/LoopbackRequest.h"
#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"
#include "Authenticator/Manager/Loopback/LoopbackServices.h"
#include "Platform/HttpRequestParser.h"
#include "Platform/TcpConnection.h"

namespace quarnel {

// Serves one accepted loopback connection: reads one request to its end, checks that the console user and the
// peer are this process's user, hands a challenge request to the request handler and writes
// one answer, after which the sending side is shut.
//
// Every step runs on the socket's strand, where its events arrive, the request handler's reading of the body
// included: only a challenge leaves it (the handler takes it to the main queue, without waiting), and the
// handler's answer comes back to the strand once. No thread waits on another.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    // Made by the listener with std::make_shared, which then calls start(). Takes the next connection number.
    ServerConnection(std::shared_ptr<platform::TcpConnection> connection,
                     std::shared_ptr<LoopbackRequestHandlerProtocol> handler, LoopbackServices services);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void start();
    std::int64_t id() const { return id_; }

private:
    // On the connection's strand only.
    void received(std::span<const std::uint8_t> bytes);
    void peerFinished();
    void closed();
    // The page closed its connection while its challenge was with the handler: the sign-in ends unanswered.
    void pageLeft();
    // One delivery: a complete request, the data the peer sent before it finished, or what the parser refused.
    void validateRequest(std::optional<platform::HttpRequestMessage> message,
                         const std::optional<platform::HttpParseFailure>& refusal);
    bool rejectsPeer();
    void processChallengeRequest(const std::shared_ptr<const LoopbackRequest>& request);
    void handlerDidComplete(const LoopbackRequest& request, const std::optional<std::string>& message, int statusCode,
                            bool failed);
    void sendResponse(const LoopbackRequest* request, const std::map<std::string, std::string>* requestHeaders);
    // A log line's text: "Connection", the connection's number, then the message.
    std::string prefixed(std::string_view message) const;

    const std::shared_ptr<LoopbackRequestHandlerProtocol> handler_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::string connectionHeader_ = "Close";
    const std::shared_ptr<platform::TcpConnection> connection_;
    const std::int64_t id_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::shared_ptr<LocalPeerCheck> peerCheck_;
    const platform::HttpServerLimits limits_;

    // On the connection's strand only.
    platform::HttpRequestParser parser_;
    int responseCode_ = 200;
    bool receivedAnything_ = false;
    bool isRequestTaken_ = false;       // a delivery has been validated: nothing more is read
    bool isRequestReadWhole_ = false;   // ... and it was a whole request, with nothing read beyond it
    bool isResponseSent_ = false;       // the one answer has been written
    bool isResponseDelivered_ = false;  // ... and has gone out to the peer
    bool isClosed_ = false;
    bool isWithHandler_ = false;  // a challenge is with the handler, unanswered
    bool isPageGone_ = false;     // ... and its page has closed the connection: nothing is written
    LoopbackRequestHandlerProtocol::Abandon abandon_;  // ends that challenge's sign-in
};

}  // namespace quarnel
