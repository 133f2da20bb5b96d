#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "Platform/Bytes.h"
#include "Platform/HttpRequestParser.h"
#include "Platform/TcpConnection.h"

namespace velk::oidc {

class HTTPConnection;
class HTTPServer;
class HTTPServerRequest;

// Receives a connection's requests, on the main queue.
class HTTPConnectionDelegate {
public:
    virtual ~HTTPConnectionDelegate() = default;
    // For every complete request. Answer it with request->setResponse, at once or later.
    virtual void didReceiveRequest(HTTPConnection& connection, const std::shared_ptr<HTTPServerRequest>& request) = 0;
    // After a response has been written completely.
    virtual void didSendResponse(HTTPConnection& connection, const std::shared_ptr<HTTPServerRequest>& request) {
        (void)connection, (void)request;
    }
};

// One accepted connection of an HTTPServer: reads requests, hands each to its delegate on the main queue and
// writes the responses back strictly in request order. Reading and writing run on the socket's strand.
//
// Limits (platform::HttpServerLimits): a request over the size limit, or one that is not strict HTTP/1.1, is
// answered 413, 431 or 400 and the connection closes. While requests wait for their answers nothing more is
// read. A connection with no request waiting for its answer that completes none within the idle time-out is
// closed. A request that asks to close ("Connection: close", or HTTP/1.0 without keep-alive) is the last one.
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    // Made by the server (std::make_shared), which then calls open().
    HTTPConnection(std::optional<platform::Bytes> peerAddress, std::shared_ptr<platform::TcpConnection> connection,
                   std::weak_ptr<HTTPServer> server, platform::HttpServerLimits limits);
    virtual ~HTTPConnection();  // invalidates
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Starts reading and the idle time-out.
    void open();

    std::weak_ptr<HTTPConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<HTTPConnectionDelegate> delegate);
    const std::optional<platform::Bytes>& peerAddress() const { return peerAddress_; }
    const std::weak_ptr<HTTPServer>& server() const { return server_; }
    // The oldest request that has no response yet.
    std::shared_ptr<HTTPServerRequest> nextRequest() const;
    bool isValid() const;
    // Closes the connection, leaves the server's list and drops every request not yet answered.
    void invalidate();

    // Writes what is ready to go, on the strand; any thread may call it.
    void processOutgoingBytes();
    // The answer when no delegate takes requests: 500, or 505 in the request's own version when it is not
    // HTTP/1.1.
    virtual void performDefaultRequestHandling(const std::shared_ptr<HTTPServerRequest>& request);

private:
    // Strand only.
    void processIncomingBytes(std::span<const std::uint8_t> bytes);
    void deliver(const std::shared_ptr<HTTPServerRequest>& request);
    void refuse(platform::HttpParseFailure failure);
    void writeNext();
    void finishResponse(const std::shared_ptr<HTTPServerRequest>& request, bool closeAfter);
    void peerFinished();

    const std::optional<platform::Bytes> peerAddress_;
    const std::weak_ptr<HTTPServer> server_;
    const std::shared_ptr<platform::TcpConnection> socket_;
    const platform::HttpServerLimits limits_;

    mutable std::mutex mutex_;
    std::weak_ptr<HTTPConnectionDelegate> delegate_;          // guarded by mutex_
    std::deque<std::shared_ptr<HTTPServerRequest>> requests_;  // guarded by mutex_; oldest first
    bool isValid_ = true;                                      // guarded by mutex_

    // Strand only.
    platform::HttpRequestParser parser_;
    bool firstResponseDone_ = false;  // the head of the oldest request's response has gone to the socket
    bool writing_ = false;
    bool peerFinished_ = false;
    bool lastRequestTaken_ = false;   // a request asked to close, or the input was refused
    bool closing_ = false;            // the socket closes once the last answer is out
    std::optional<platform::HttpParseFailure> refusal_;
};

}  // namespace velk::oidc
