#include "Authenticator/Manager/Loopback/ServerConnection.h"

#include <array>
#include <atomic>
#include <charconv>
#include <string_view>
#include <utility>

#include "Platform/HttpSyntax.h"
#include "Platform/RoadProbe.h"

namespace quarnel {

namespace {

constexpr const char* kLoopbackConnectionEventName = "Loopback";
constexpr const char* kAllowHeaders = "x-velk-xsrftoken, Origin, X-Requested-With, Content-Type, Accept";

std::atomic<std::int64_t> nextConnectionNumber{0};

bool asksForPrivateNetwork(const std::map<std::string, std::string>& headers) {
    using platform::http_syntax::equalsIgnoringCase;
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringCase(name, "access-control-request-private-network") && equalsIgnoringCase(value, "true")) {
            return true;
        }
    }
    return false;
}

}  // namespace

ServerConnection::ServerConnection(std::shared_ptr<platform::TcpConnection> connection,
                                   std::shared_ptr<LoopbackRequestHandlerProtocol> handler, LoopbackServices services)
    : handler_(std::move(handler)),
      log_(std::move(services.log)),
      connection_(std::move(connection)),
      id_(nextConnectionNumber.fetch_add(1)),
      metricsLogger_(std::move(services.metricsLogger)),
      peerCheck_(std::move(services.peerCheck)),
      limits_(services.limits),
      parser_(services.limits) {}

std::string ServerConnection::prefixed(std::string_view message) const {
    // Made in one allocation: a connection logs several lines.
    std::array<char, 24> number{};
    const auto numberEnd = std::to_chars(number.data(), number.data() + number.size(), id_).ptr;
    constexpr std::string_view kPrefix = "Connection";
    std::string text;
    text.reserve(kPrefix.size() + static_cast<std::size_t>(numberEnd - number.data()) + message.size());
    text.append(kPrefix).append(number.data(), numberEnd).append(message);
    return text;
}

// The socket's events hold this object until the socket closes, which an answer, the peer or the idle time-out
// always brings about. They run on the socket's strand, and so does everything they lead to here.
void ServerConnection::start() {
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": New loopback connection"));
    // The socket was connected when accepted: ready before any of its events.
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": ready"));
    const auto self = shared_from_this();
    connection_->startIdleTimer(limits_.idleTimeout);
    connection_->start({.received = [self](std::span<const std::uint8_t> bytes) { self->received(bytes); },
                        .peerFinished = [self] { self->peerFinished(); },
                        .closed = [self] { self->closed(); }});
}

void ServerConnection::received(std::span<const std::uint8_t> bytes) {
    if (isRequestTaken_ || isClosed_) return;  // one request per connection: what follows it is not read
    receivedAnything_ = true;
    parser_.append(bytes);
    if (auto message = parser_.next()) return validateRequest(std::move(message), std::nullopt);
    if (const auto& refusal = parser_.failure()) return validateRequest(std::nullopt, refusal);
}

void ServerConnection::peerFinished() {
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": is complete"));
    // A page that ends its side while its challenge waits has gone: browsers close the whole connection when a
    // request is cancelled or its tab closes, and nobody would read a later answer.
    if (isWithHandler_) return pageLeft();
    if (isRequestTaken_ || isClosed_) return;
    if (receivedAnything_) {
        // The peer stopped sending in the middle of a request: what it sent is all there is.
        return validateRequest(std::nullopt, std::nullopt);
    }
    isRequestTaken_ = true;
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": Sending response on complete"));
    sendResponse(nullptr, nullptr);
}

void ServerConnection::closed() {
    isClosed_ = true;
    if (isWithHandler_) return pageLeft();
    if (!isResponseSent_) {
        VELK_LOG_DEBUG(log_, kLoopbackConnectionEventName, prefixed(": closed without an answer"));
    } else if (!isResponseDelivered_) {
        VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                       prefixed(": Loopback connection fail, error: the connection closed before the answer was sent"));
    }
}

void ServerConnection::pageLeft() {
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName,
                  prefixed(": The page closed the connection before its answer, ending its sign-in"));
    isWithHandler_ = false;
    isPageGone_ = true;
    connection_->close();
    if (const auto abandon = std::exchange(abandon_, nullptr)) abandon();
}

void ServerConnection::validateRequest(std::optional<platform::HttpRequestMessage> message,
                                       const std::optional<platform::HttpParseFailure>& refusal) {
    isRequestTaken_ = true;
    // Nothing of the peer's is left to come when the request ended where the bytes read so far end.
    isRequestReadWhole_ = message && !parser_.hasPartialRequest();
    connection_->stopIdleTimer();
    connection_->pauseReading();
    VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": validateRequest"));
    if (rejectsPeer()) return sendResponse(nullptr, nullptr);

    if (refusal && *refusal != platform::HttpParseFailure::noRequestLine) {
        VELK_LOG_DEBUG(
            log_, kLoopbackConnectionEventName,
            prefixed(": Refusing the request, parser status " + std::to_string(platform::statusCode(*refusal))));
        responseCode_ = 400;
        return sendResponse(nullptr, nullptr);
    }
    auto request = message ? LoopbackRequest::make(std::move(*message)) : std::nullopt;
    if (!request) {
        VELK_LOG_WARNING(log_, kLoopbackConnectionEventName,
                         prefixed(": Ignoring the request as RequestData has invalid format"));
        return sendResponse(nullptr, nullptr);
    }
    if (!request->isPostDataChallengeRequest) {
        VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": Request does not contain challengeRequest"));
        return sendResponse(&*request, &request->httpHeaders);
    }
    if (!request->isRequestURIChallengeRequest) {
        VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                       prefixed(": Invalid request " + request->method + " with data: " + request->postData));
        responseCode_ = 400;
        return sendResponse(&*request, &request->httpHeaders);
    }
    // The handler answers a body without a challenge here on the strand and takes a challenge to the main queue
    // itself; its completion brings the answer back to the strand.
    processChallengeRequest(std::make_shared<const LoopbackRequest>(std::move(*request)));
}

bool ServerConnection::rejectsPeer() {
    const auto outcome = peerCheck_->check(connection_->localAddress(), connection_->peerAddress());
    switch (outcome.verdict) {
        case LocalPeerCheck::Verdict::allowed:
            VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": connected " + outcome.detail));
            return false;
        case LocalPeerCheck::Verdict::noConsoleUser:
            VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                           prefixed(": Could not fetch the username of logged-in user"));
            metricsLogger_->trackEvent(UsageEventName::loopbackLocalUserNotFound, "error", {}, nullptr);
            break;
        case LocalPeerCheck::Verdict::differentUser:
            VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                           prefixed(": Loopback is running in different user context than loggedin user"));
            VELK_LOG_DEBUG(log_, kLoopbackConnectionEventName, prefixed(": refused: " + outcome.detail));
            metricsLogger_->trackEvent(UsageEventName::loopbackLocalUserDifferent, "error", {}, nullptr);
            break;
        case LocalPeerCheck::Verdict::notALocalPeer:
            VELK_LOG_ERROR(
                log_, kLoopbackConnectionEventName,
                prefixed(": Received request on from external IP address " + outcome.peerHost + ", rejecting request"));
            VELK_LOG_DEBUG(log_, kLoopbackConnectionEventName, prefixed(": refused: " + outcome.detail));
            metricsLogger_->trackEvent(UsageEventName::loopbackExternalIPRequest, "error", {}, nullptr);
            break;
    }
    responseCode_ = 503;
    return true;
}

// The handler's completion keeps the connection, so that every outcome reaches its log: a
// sign-in that answers early reports its final outcome after the answer has gone and the socket has closed.
// While the handler has the challenge the connection reads on, dropping what comes, to see the page go.
void ServerConnection::processChallengeRequest(const std::shared_ptr<const LoopbackRequest>& request) {
    isWithHandler_ = true;
    auto abandon = handler_->handle(*request, [self = shared_from_this(), request](std::optional<std::string> message,
                                                                                   int statusCode, bool failed) {
        self->connection_->perform([self, request, message = std::move(message), statusCode, failed] {
            self->handlerDidComplete(*request, message, statusCode, failed);
        });
    });
    // Answered already (a body without a usable challenge): nothing is left to end.
    if (!isWithHandler_) return;
    abandon_ = std::move(abandon);
    connection_->discardReading();
}

void ServerConnection::handlerDidComplete(const LoopbackRequest& request, const std::optional<std::string>& message,
                                          int statusCode, bool failed) {
    platform::road_probe::mark("loopback: answer written");
    isWithHandler_ = false;
    abandon_ = nullptr;
    if (failed) {
        VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                       prefixed(": HandleLoopback complete failed with: " + message.value_or("")));
        responseCode_ = statusCode;
    } else {
        VELK_LOG_INFO(log_, kLoopbackConnectionEventName, prefixed(": HandleLoopback completed success"));
        responseCode_ = 200;
    }
    if (isPageGone_) {
        VELK_LOG_DEBUG(log_, kLoopbackConnectionEventName,
                       prefixed(": The page has gone, status " + std::to_string(responseCode_) + " is not sent"));
        return;
    }
    const auto headers = request.challengeHeaders();
    sendResponse(&request, &headers);
}

void ServerConnection::sendResponse(const LoopbackRequest* request,
                                    const std::map<std::string, std::string>* requestHeaders) {
    if (isResponseSent_) {
        // One answer per connection (a handler may complete after an answer was written); the later one is dropped.
        VELK_LOG_DEBUG(
            log_, kLoopbackConnectionEventName,
            prefixed(": An answer was already written, status " + std::to_string(responseCode_) + " is not sent"));
        return;
    }
    isResponseSent_ = true;
    if (isClosed_) {
        VELK_LOG_ERROR(log_, kLoopbackConnectionEventName,
                       prefixed(": Loopback connection failed to send the response the connection is closed"));
        return;
    }
    // Lines end with a line feed alone, the reason phrase is always "OK", and no body follows: the end of the
    // stream ends the answer. Browsers and curl read it as it is. Made in one buffer, handed to the socket as it is.
    const std::string_view allowMethods =
        request ? std::string_view(request->accessControlAllowMethods) : LoopbackRequest::kDefaultAllowMethods;
    const std::string_view allowOrigin =
        request ? std::string_view(request->accessControlAllowOrigin) : LoopbackRequest::kDefaultAllowOrigin;
    const std::string_view accessControlRequestHeaders =
        request ? std::string_view(request->accessControlRequestHeaders) : LoopbackRequest::kDefaultRequestHeaders;
    const bool privateNetwork = requestHeaders && asksForPrivateNetwork(*requestHeaders);
    std::array<char, 16> code{};
    const auto codeEnd = std::to_chars(code.data(), code.data() + code.size(), responseCode_).ptr;
    const std::string_view lines[] = {
        "HTTP/1.1 ", std::string_view(code.data(), static_cast<std::size_t>(codeEnd - code.data())), " OK\n",
        "Connection: ", connectionHeader_, "\n",
        "Access-Control-Allow-Methods: ", allowMethods, "\n",
        "Access-Control-Allow-Origin: ", allowOrigin, "\n",
        "Access-Control-Allow-Headers: ", kAllowHeaders, "\n",
        "Access-Control-Request-Headers: ", accessControlRequestHeaders, "\n",
        privateNetwork ? "Access-Control-Allow-Private-Network: true\n" : "",
        "\n"};
    std::size_t length = 0;
    for (const auto part : lines) length += part.size();
    platform::Bytes answer;
    answer.reserve(length);
    for (const auto part : lines) answer.insert(answer.end(), part.begin(), part.end());

    // Runs on the strand once the answer has gone out.
    connection_->write(std::move(answer), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->isResponseDelivered_ = true;
            VELK_LOG_INFO(self->log_, kLoopbackConnectionEventName,
                          self->prefixed(": Loopback connection successfully sent the response"));
        }
    });
    using RequestRead = platform::TcpConnection::RequestRead;
    connection_->closeAfterWrites(limits_.idleTimeout, isRequestReadWhole_ ? RequestRead::whole : RequestRead::partly);
}

}  // namespace quarnel
