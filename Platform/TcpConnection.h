#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "Platform/Bytes.h"

namespace platform {

class TcpConnection;

namespace tcp {
void handOver(std::shared_ptr<TcpConnection> connection,
              const std::function<void(std::shared_ptr<TcpConnection>)>& onAccept);
}  // namespace tcp

// One accepted TCP connection. Its socket lives on one of the process's socket loops from accept to close, and
// that loop's one thread is its strand; every call may come from any thread and is carried out on that strand,
// where the events run too.
class TcpConnection {
public:
    struct Events {
        std::function<void(std::span<const std::uint8_t>)> received;
        std::function<void()> peerFinished;  // the peer has finished sending
        std::function<void()> closed;        // once, whatever closed it
    };

    ~TcpConnection();  // closes the connection
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Starts reading; events arrive on the strand until the connection closes.
    void start(Events events);
    // While paused nothing more is read, so a peer cannot make the connection buffer what it has not used.
    void pauseReading();
    void resumeReading();
    // Reads on, dropping whatever arrives, while the caller works on what it has read: the peer's end still arrives
    // as peerFinished and a reset as closed, and nothing is kept. pauseReading or resumeReading ends it.
    void discardReading();
    // Writes go out in the order they are given; written runs on the strand once all of these bytes are sent.
    void write(Bytes bytes, std::function<void()> written = {});
    // How much of the peer's request the caller has read when it closes.
    enum class RequestRead : std::uint8_t {
        partly,  // an answer given before the request's end (a refusal, a body left unread): more may be on its way
        whole,   // head and body to their end: nothing more of it is to come
    };
    // Once every write has gone out: ends the sending side, then drops what the peer still sends until it closes
    // or linger has passed, so the peer reads the last answer instead of a reset. A request read whole, with
    // nothing more waiting in the socket, is closed at once instead: with nothing unread the close ends the answer
    // with a FIN, never a reset, and there is nothing to wait for.
    void closeAfterWrites(std::chrono::nanoseconds linger, RequestRead read = RequestRead::partly);
    // Closes at once; pending writes are dropped.
    void close();
    // Closes the connection unless the timer is stopped or started again within timeout (on the dispatch clock).
    // What the peer sent before then counts, even when the connection's loop is behind and has not read it yet: it is
    // read and handed on first, and the connection closes only if that did not stop or restart the timer.
    void startIdleTimer(std::chrono::nanoseconds timeout);
    void stopIdleTimer();

    // The peer's socket address (a sockaddr), as the accept read it, or nothing when it could not be read.
    const std::optional<Bytes>& peerAddress() const;
    // This end's socket address (a sockaddr), or nothing when it could not be read.
    const std::optional<Bytes>& localAddress() const;
    // Runs work on the connection's strand (at once when called there), in order with its events.
    void perform(std::function<void()> work);
    // Whether the calling thread is running this connection's strand.
    bool isOnStrand() const;

    struct Impl;
    explicit TcpConnection(std::shared_ptr<Impl> impl);

private:
    friend void tcp::handOver(std::shared_ptr<TcpConnection> connection,
                              const std::function<void(std::shared_ptr<TcpConnection>)>& onAccept);

    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
