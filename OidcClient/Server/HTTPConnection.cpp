/*
 * Carries one HTTP connection from received bytes to written responses. The parser turns bytes
 * into requests_, each request goes to the delegate, if there is one, on the main queue, and
 * setting its response leads back to the strand, where writeNext sends the head and any stream and
 * finishResponse turns to the next request or resumes reading. The parser and the progress flags
 * belong to the strand and have no lock; mutex_ covers the queue, the delegate and validity, which
 * other threads reach too.
 */
#include "OidcClient/Server/HTTPConnection.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "OidcClient/Core/VLKLog.h"
#include "OidcClient/Server/HTTPServer.h"
#include "OidcClient/Server/HTTPServerRequest.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpResponseWriter.h"
#include "Platform/HttpSyntax.h"

namespace velk::oidc {

namespace {

// Upper bound of one read from a body stream. The next read waits until the chunk before it is
// written, so a 40000-byte stream goes out as 16384, 16384 and 7232 bytes, one chunk at a time.
constexpr std::size_t kBodyChunk = 16 * 1024;

// Walks the comma-separated list and compares whole trimmed items without regard to case. For
// "keep-alive, Close" and the option "close", the first pass rejects "keep-alive" and the second
// trims " Close" and returns true; "closed" would not match.
bool hasConnectionOption(const platform::HttpRequestMessage& request, std::string_view option) {
    const auto value = request.headerValue("Connection");
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (platform::http_syntax::equalsIgnoringCase(item, option)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// HTTP/1.1 keeps a connection unless asked to close; HTTP/1.0 closes it unless asked to keep it.
bool asksToClose(const platform::HttpRequestMessage& request) {
    if (request.version == "HTTP/1.0") return !hasConnectionOption(request, "keep-alive");
    return hasConnectionOption(request, "close");
}

bool hasContentLength(const platform::HttpResponseMessage& response) {
    return std::any_of(response.headers.begin(), response.headers.end(), [](const auto& field) {
        return platform::http_syntax::equalsIgnoringCase(field.name, "Content-Length");
    });
}

}  // namespace

HTTPConnection::HTTPConnection(std::optional<platform::Bytes> peerAddress,
                               std::shared_ptr<platform::TcpConnection> connection, std::weak_ptr<HTTPServer> server,
                               platform::HttpServerLimits limits)
    : peerAddress_(std::move(peerAddress)),
      server_(std::move(server)),
      socket_(std::move(connection)),
      limits_(limits),
      parser_(limits) {}

HTTPConnection::~HTTPConnection() {
    invalidate();
}

// The callbacks hold weak pointers because the connection owns the socket; strong ones could keep
// both alive for good. The object must already be held by a shared pointer, or weak_from_this
// gives nothing to lock.
void HTTPConnection::open() {
    const std::weak_ptr<HTTPConnection> weak = weak_from_this();
    socket_->startIdleTimer(limits_.idleTimeout);
    socket_->start({.received =
                        [weak](std::span<const std::uint8_t> bytes) {
                            if (const auto self = weak.lock()) self->processIncomingBytes(bytes);
                        },
                    .peerFinished =
                        [weak] {
                            if (const auto self = weak.lock()) self->peerFinished();
                        },
                    .closed =
                        [weak] {
                            if (const auto self = weak.lock()) self->invalidate();
                        }});
}

std::weak_ptr<HTTPConnectionDelegate> HTTPConnection::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void HTTPConnection::setDelegate(std::weak_ptr<HTTPConnectionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Takes each request's own lock while holding mutex_, so code that holds a request's lock must not
// call anything that takes mutex_, or the two orders could deadlock.
std::shared_ptr<HTTPServerRequest> HTTPConnection::nextRequest() const {
    std::lock_guard lock(mutex_);
    for (const auto& request : requests_) {
        if (!request->response()) return request;
    }
    return nullptr;
}

bool HTTPConnection::isValid() const {
    std::lock_guard lock(mutex_);
    return isValid_;
}

void HTTPConnection::invalidate() {
    std::deque<std::shared_ptr<HTTPServerRequest>> dropped;  // they hold this connection: released last
    {
        std::lock_guard lock(mutex_);
        if (!isValid_) return;
        isValid_ = false;
        // Each queued request holds a shared pointer back to this connection, so emptying the
        // queue is what breaks that cycle.
        dropped.swap(requests_);
    }
    // Alive until the end, even when the server's list held the last reference (none while being destroyed).
    const auto self = weak_from_this().lock();
    if (const auto server = server_.lock()) server->removeConnection(*this);
    socket_->close();
}

void HTTPConnection::processOutgoingBytes() {
    socket_->perform([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->writeNext();
    });
}

void HTTPConnection::performDefaultRequestHandling(const std::shared_ptr<HTTPServerRequest>& request) {
    const auto& version = request->request().version;
    request->setResponse(
        platform::HttpResponseMessage{.statusCode = version == "HTTP/1.1" ? 500 : 505, .version = version});
}

// One read may hold several requests. Pausing the socket does not empty the parser, so the loop
// goes on to take the complete requests already buffered, and two pipelined ones are both queued
// in the order they came.
void HTTPConnection::processIncomingBytes(std::span<const std::uint8_t> bytes) {
    if (lastRequestTaken_ || !isValid()) return;
    parser_.append(bytes);
    while (!lastRequestTaken_) {
        auto message = parser_.next();
        if (!message) break;
        lastRequestTaken_ = asksToClose(*message);
        auto request = std::make_shared<HTTPServerRequest>(std::move(*message), shared_from_this());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Nothing more is read, and no idle time runs, while a request waits for its answer.
        socket_->stopIdleTimer();
        socket_->pauseReading();
        deliver(request);
    }
    if (const auto failure = parser_.failure()) refuse(*failure);
}

// The delegate is looked up twice, as it is held weakly and may go away before the main queue's
// turn. If it is missing at either point the default answer is set, since a request left without
// one would keep reading paused.
void HTTPConnection::deliver(const std::shared_ptr<HTTPServerRequest>& request) {
    if (delegate().expired()) return performDefaultRequestHandling(request);
    // The queued call keeps the connection and the request alive until it has run.
    platform::DispatchQueue::main()->async([self = shared_from_this(), request] {
        if (const auto delegate = self->delegate().lock()) {
            delegate->didReceiveRequest(*self, request);
        } else {
            self->performDefaultRequestHandling(request);
        }
    });
}

// Not logged: any local process can send these as fast as it likes, and the answer tells the peer why.
void HTTPConnection::refuse(platform::HttpParseFailure failure) {
    lastRequestTaken_ = true;
    // Requests taken before the bad input are still answered: writeNext sends the refusal only
    // once the queue is empty.
    refusal_ = failure;
    socket_->stopIdleTimer();
    socket_->pauseReading();
    writeNext();
}

void HTTPConnection::peerFinished() {
    peerFinished_ = true;
    writeNext();
}

// Does one step per call for the oldest request: the head, one chunk of its stream, or the finish.
// writing_ keeps the steps apart, and afterWrite calls back in for the next one; a call in between
// returns at once.
void HTTPConnection::writeNext() {
    if (writing_ || closing_ || !isValid()) return;
    std::shared_ptr<HTTPServerRequest> oldest;
    {
        std::lock_guard lock(mutex_);
        if (!requests_.empty()) oldest = requests_.front();
    }
    const auto afterWrite = [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->writing_ = false;
            self->writeNext();
        }
    };

    if (!oldest) {
        if (refusal_) {
            const platform::HttpResponseMessage answer{.statusCode = platform::statusCode(*refusal_),
                                                       .headers = {{"Connection", "close"}}};
            refusal_.reset();
            closing_ = true;
            socket_->write(platform::serializeHttpResponse(answer));
            socket_->closeAfterWrites(limits_.idleTimeout);
        } else if (peerFinished_) {
            invalidate();
        }
        return;
    }
    const auto response = oldest->response();
    // Later requests wait here too. If the second of two is answered first, its call stops at the
    // first, and its response goes out when finishResponse has removed that one.
    if (!response) return;
    const auto stream = oldest->responseBodyStream();

    if (!firstResponseDone_) {
        firstResponseDone_ = true;
        platform::Bytes head;
        try {
            // With a stream, the length of what follows is not known here, so the head goes out
            // with the fields as given; otherwise a missing length is added.
            head = platform::serializeHttpResponse(
                *response, stream ? platform::HttpBodyFraming::asGiven : platform::HttpBodyFraming::addLengthWhenMissing);
        } catch (const std::invalid_argument& error) {
            // A response that would break the message is not sent as it is.
            log::write(platform::SystemLog::Priority::error, "HTTPServer",
                       std::string("response refused: ") + error.what());
            head = platform::serializeHttpResponse({.statusCode = 500, .version = oldest->request().version});
            // Otherwise the stream's bytes would follow the replacement answer.
            oldest->setResponseBodyStream(nullptr);
        }
        writing_ = true;
        socket_->write(std::move(head), afterWrite);
        return;
    }
    if (stream) {
        platform::Bytes chunk(kBodyChunk);
        stream->read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream->gcount(), 0)));
        if (!chunk.empty()) {
            writing_ = true;
            socket_->write(std::move(chunk), afterWrite);
            return;
        }
    }
    // The response is complete. Without a length, the end of its streamed body is the end of the connection.
    finishResponse(oldest, asksToClose(oldest->request()) || (stream && !hasContentLength(*response)));
}

void HTTPConnection::finishResponse(const std::shared_ptr<HTTPServerRequest>& request, bool closeAfter) {
    bool nothingLeft = false;
    {
        std::lock_guard lock(mutex_);
        // invalidate may have emptied the queue from another thread meanwhile, so the front is
        // checked before it is popped.
        if (!requests_.empty() && requests_.front() == request) requests_.pop_front();
        nothingLeft = requests_.empty();
    }
    firstResponseDone_ = false;
    platform::DispatchQueue::main()->async([self = shared_from_this(), request] {
        if (const auto delegate = self->delegate().lock()) delegate->didSendResponse(*self, request);
    });

    if (closeAfter) {
        lastRequestTaken_ = true;
        // Also stops writeNext for requests still queued: after a body without a length, the peer
        // would take further bytes as part of that body.
        closing_ = true;
        socket_->closeAfterWrites(limits_.idleTimeout);
    } else if (!nothingLeft) {
        writeNext();
    } else if (refusal_ || peerFinished_) {
        // A refusal or the peer's end that came while answers were pending has its turn now.
        writeNext();
    } else {
        socket_->startIdleTimer(limits_.idleTimeout);
        socket_->resumeReading();
    }
}

}  // namespace velk::oidc
