#pragma once

// Shared by the listener and the connections: the socket loop and the way an accepted socket becomes a
// TcpConnection. Not for use outside the platform library.

#include <asio.hpp>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Dispatch.h"
#include "Platform/TcpConnection.h"

namespace platform::tcp {

// The process's one socket loop: an io_context run by a few threads of a queue of its own (never the shared pool,
// so a pool full of waiting work still has its sockets served) while any listener or connection uses it; the
// threads end when the last user has gone, and the next use starts them again. Every listener and connection
// keeps its own strand, so its handlers run one at a time and in order whichever thread runs them.
class IoLoop {
public:
    static IoLoop& shared();

    asio::io_context& context() { return io_; }
    // Keeps the loop running for as long as the returned token lives.
    [[nodiscard]] std::shared_ptr<void> use();

private:
    IoLoop();
    void release();
    // One thread's share of the loop; returns once no user is left.
    void run();

    const std::size_t threadCount_;
    asio::io_context io_;
    std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    std::condition_variable outOfRun_;                                         // inRun_ fell, or the loop restarted
    std::size_t users_ = 0;                                                    // guarded by mutex_
    std::size_t threads_ = 0;                                                  // guarded by mutex_: running run()
    std::size_t inRun_ = 0;                                                    // guarded by mutex_: inside io_.run()
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;  // guarded by mutex_
};

using Strand = asio::strand<asio::io_context::executor_type>;

// The listener binds one address and port, never a wildcard, so every socket it accepts has that endpoint as its
// own: it is passed in rather than asked of the kernel for each connection.
std::shared_ptr<TcpConnection> makeConnection(asio::ip::tcp::socket socket,
                                              const asio::ip::tcp::endpoint& listeningEndpoint);

}  // namespace platform::tcp
