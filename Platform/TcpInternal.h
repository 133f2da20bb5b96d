#pragma once

// Shared by the listener and the connections: the socket loop and the way an accepted socket becomes a
// TcpConnection. Not for use outside the platform library.

#include <asio.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Dispatch.h"
#include "Platform/TcpConnection.h"

namespace platform::tcp {

// The process's one socket loop: an io_context that runs as one long work item on a queue with a thread of its own
// (never the shared pool, so a pool full of waiting work still has its sockets served) while any
// listener or connection uses it, and ends when the last one has gone; the next use starts it again.
class IoLoop {
public:
    static IoLoop& shared();

    asio::io_context& context() { return io_; }
    // Keeps the loop running for as long as the returned token lives.
    [[nodiscard]] std::shared_ptr<void> use();

private:
    IoLoop();
    void release();
    void run();

    asio::io_context io_;
    std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    std::size_t users_ = 0;                                                    // guarded by mutex_
    bool running_ = false;                                                     // guarded by mutex_
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;  // guarded by mutex_
};

using Strand = asio::strand<asio::io_context::executor_type>;

std::shared_ptr<TcpConnection> makeConnection(asio::ip::tcp::socket socket);

}  // namespace platform::tcp
