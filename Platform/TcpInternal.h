#pragma once

// Shared by the listener and the connections: the socket loop and the way an accepted socket becomes a
// TcpConnection. Not for use outside the platform library.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/TcpConnection.h"

namespace platform::tcp {

// The idle deadlines of one loop's connections (TcpConnection.cpp), made with the loop and never destroyed.
class IdleDeadlines;
IdleDeadlines& makeIdleDeadlines();

// One of the process's socket loops: two to four of them (by the machine's cores), each an io_context run by one
// thread of its own (a queue of its own, never the shared pool, so a pool full of waiting work still has its sockets
// served) while any listener or connection uses it; the thread ends when the loop's last user has gone, and the
// next use starts it again. The first loop always accepts on every listener; the others accept too only while
// connections overlap, and stop once no loop serves a connection, so at rest and under one client at a time one
// thread is woken per connection. A loop that is serving connections while another serves none hands what it
// accepted to that one (a connection that has ended its sending side no longer counts, unless it was accepted while
// its loop was behind: see TcpListener.cpp), so connections that come together are served side by side. Once placed, a connection stays on its loop to its end: its handlers run on that
// loop's one thread, one at a time and in order, and the loops share no queue, so no thread hands its work to
// another.
class IoLoop {
public:
    // Every socket loop of the process, in a fixed order.
    static const std::vector<IoLoop*>& all();
    // Where a connection this loop has accepted is served: here, unless this loop is serving connections while
    // another serves none.
    IoLoop& whereToServeAccepted();

    asio::io_context& context() { return io_; }
    // Keeps the loop running for as long as the returned token lives.
    [[nodiscard]] std::shared_ptr<void> use();
    // When the loop has no thread now, runs `work` at once on the calling thread as if it were one of the loop's
    // handlers (no thread can start meanwhile) and answers true; otherwise answers false and runs nothing. `work`
    // runs under the loop's lock: it must not take or let go of a use of this loop, nor destroy what might.
    bool runHereIfNoThread(const std::function<void()>& work);
    // Counts a connection on this loop, when the next one is placed, for as long as the returned token lives: a
    // connection lets go of it once it has ended its sending side, since what is left (waiting for the peer's close)
    // costs nothing.
    [[nodiscard]] std::shared_ptr<void> countConnection();
    // The idle deadlines of this loop's connections: a table and a lock of the loop's own.
    IdleDeadlines& idleDeadlines() { return idleDeadlines_; }
    // The connections counted on every loop together.
    static std::size_t connectionsEverywhere();
    // Runs `then` on this loop once no loop counts a connection (soon, when none does now). Each call runs it once.
    void whenEveryLoopIsIdle(std::function<void()> then);

private:
    IoLoop();
    void release();
    // The loop's thread; returns once no user is left.
    void run();

    asio::io_context io_{1};
    IdleDeadlines& idleDeadlines_ = makeIdleDeadlines();
    std::shared_ptr<DispatchQueue> queue_;
    std::atomic<std::size_t> connections_{0};  // read without the lock to place new connections
    std::mutex mutex_;
    std::size_t users_ = 0;             // guarded by mutex_
    bool running_ = false;              // guarded by mutex_: the thread is in run()
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;  // guarded by mutex_
};

// An accepted socket's descriptor, owned by this alone from the accept to the close. It is registered with a loop
// (through an Asio socket on that loop's context) only once its connection must wait for it, so a connection served
// whole at its first read never touches the loop's epoll; the close takes a registration there is with the
// descriptor, once.
class SocketDescriptor {
public:
    SocketDescriptor(int descriptor, const asio::ip::tcp& protocol) : descriptor_(descriptor), protocol_(protocol) {}
    SocketDescriptor(SocketDescriptor&& other) noexcept;
    SocketDescriptor& operator=(SocketDescriptor&&) = delete;
    ~SocketDescriptor() { close(); }

    int get() const { return descriptor_; }
    // The Asio socket on `context` that waits for the descriptor, registered at the first call; nothing when it
    // cannot be registered or the descriptor is closed.
    asio::ip::tcp::socket* waiter(asio::io_context& context);
    // Closes the descriptor (a pending wait ends with operation_aborted); later calls do nothing.
    void close();

private:
    int descriptor_;
    asio::ip::tcp protocol_;
    std::optional<asio::ip::tcp::socket> waiter_;
};

// A loop has one thread, so its executor runs what is given to it one at a time and in order: it is the strand of
// every listener and connection on that loop.
using Strand = asio::io_context::executor_type;

// The listener binds one address and port, never a wildcard, so every socket it accepts has that endpoint as its
// own (localAddress), and the accept itself gave the peer's: both are passed in (as sockaddr bytes) rather than asked
// of the kernel for each connection. The connection is served on loop to its end. It counts on its loop
// (IoLoop::countConnection) until it has ended its sending side, or until it closes when countsUntilClosed: the
// loop that accepted it is behind.
std::shared_ptr<TcpConnection> makeConnection(IoLoop& loop, SocketDescriptor socket, Bytes localAddress,
                                              Bytes peerAddress, bool countsUntilClosed);

// Runs the accept handler with a connection just made, on the connection's strand, as one of the connection's
// events: what the handler asks of it (start()'s first read) runs as soon as the handler has returned.
void handOver(std::shared_ptr<TcpConnection> connection,
              const std::function<void(std::shared_ptr<TcpConnection>)>& onAccept);

}  // namespace platform::tcp
