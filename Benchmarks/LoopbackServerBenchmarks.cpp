#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"
#include "LoopbackConnection.h"
#include "SideBySide.h"
#include "Authenticator/Manager/Loopback/Server.h"
#include "OidcClient/Server/HTTPServer.h"
#include "OidcClient/Server/HTTPServerRequest.h"
#include "Platform/Dispatch.h"

// One request on a new loopback connection through the embedded HTTP server (accept, parser, main-queue hop to
// the delegate, response writer), against the floor of a bare Asio server that accepts, reads and writes the
// same bytes, measured in the same run. The same for a challenge POST through the application's loopback sign-in
// server (listener, console and socket-table checks, parser, a handler that goes to the main queue and answers
// there at once), against a bare Asio echo of the request.

namespace {

constexpr std::string_view kRequest = "GET /login/callback?code=c&state=s HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr std::string_view kBody = "<html><body>Authorization complete.<br> Return to the app.</body></html>";

// Connects, sends one request, reads until answerLength bytes (or the end of the stream) have come, and resets
// the connection (no TIME_WAIT left behind for the next iteration).
void exchangeOnce(std::uint16_t port, std::size_t answerLength, std::string_view request = kRequest) {
    const int fd = connectToLoopback(port);
    if (fd < 0) throw std::runtime_error("connect failed");
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t received = 0;
    char buffer[4096];
    while (received < answerLength) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

std::string answerText() {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
}

// The main queue on a thread of its own, for as long as the benchmark runs.
class MainThread {
public:
    MainThread() {
        std::promise<void> ready;
        queue_->async([this, &ready] {
            auto loop = std::make_shared<platform::RunLoopExecutor>();
            platform::MainQueue::setExecutor(loop);
            ready.set_value();
            loop->runUntil([this] { return stop_.load(); }, std::chrono::hours(1));
            platform::MainQueue::setExecutor(nullptr);
        });
        ready.get_future().wait();
    }
    ~MainThread() {
        stop_ = true;
        platform::DispatchQueue::main()->async([] {});
        queue_->sync([] {});
    }

private:
    std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("benchmark.main");
    std::atomic<bool> stop_{false};
};

class AnswerAtOnce : public velk::oidc::HTTPServerDelegate, public velk::oidc::HTTPConnectionDelegate {
public:
    void didReceiveRequest(velk::oidc::HTTPConnection&,
                           const std::shared_ptr<velk::oidc::HTTPServerRequest>& request) override {
        request->setResponse(platform::HttpResponseMessage{
            .headers = {{"Content-Length", std::to_string(kBody.size())}}, .body = platform::bytesFromString(kBody)});
    }
};

}  // namespace

static void BM_EmbeddedHttpServerRequest(benchmark::State& state) {
    MainThread mainThread;
    auto delegate = std::make_shared<AnswerAtOnce>();
    std::shared_ptr<velk::oidc::HTTPServer> server;
    platform::DispatchQueue::main()->sync([&] {
        server = std::make_shared<velk::oidc::HTTPServer>();
        server->setDelegate(delegate);
        if (!server->start()) throw std::runtime_error("server did not start");
    });
    const auto port = platform::DispatchQueue::main()->syncResult([&] { return server->port(); });
    const auto length = answerText().size();
    for (auto _ : state) exchangeOnce(port, length);
    platform::DispatchQueue::main()->sync([&] { server.reset(); });
}
BENCHMARK(BM_EmbeddedHttpServerRequest)->UseRealTime();

namespace {

// A bare Asio server on a loop thread of its own, for as long as it lives: accept, one read, then
// answer(socket, what was read).
using BareAnswer = std::function<void(const std::shared_ptr<asio::ip::tcp::socket>&, std::string_view)>;

class BareAsioServer {
public:
    explicit BareAsioServer(BareAnswer answer) : answer_(std::move(answer)) {
        acceptNext();
        loop_->async([this] { io_.run(); });
    }
    ~BareAsioServer() {
        guard_.reset();
        asio::post(io_, [this] { acceptor_.close(); });
        io_.stop();
        loop_->sync([] {});
    }
    BareAsioServer(const BareAsioServer&) = delete;
    BareAsioServer& operator=(const BareAsioServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void acceptNext() {
        acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
            if (error) return;
            auto peer = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            auto buffer = std::make_shared<std::array<char, 16384>>();
            peer->async_read_some(asio::buffer(*buffer), [this, peer, buffer](std::error_code readError, std::size_t n) {
                if (!readError) answer_(peer, std::string_view(buffer->data(), n));
            });
            acceptNext();
        });
    }

    const BareAnswer answer_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    std::shared_ptr<platform::DispatchQueue> loop_ = platform::DispatchQueue::create("benchmark.asio");
};

// Runs the benchmark's exchanges against a bare Asio server.
void runAgainstBareAsio(benchmark::State& state, std::size_t answerLength, std::string_view request,
                        const BareAnswer& answer) {
    BareAsioServer server(answer);
    const auto port = server.port();
    for (auto _ : state) exchangeOnce(port, answerLength, request);
}

}  // namespace

// The floor: one write of the same answer.
static void BM_BareAsioRequest(benchmark::State& state) {
    const std::string answer = answerText();
    runAgainstBareAsio(state, answer.size(), kRequest, [&answer](const auto& peer, std::string_view) {
        asio::async_write(*peer, asio::buffer(answer), [peer](std::error_code, std::size_t) {});
    });
}
BENCHMARK(BM_BareAsioRequest)->UseRealTime();

namespace {

const std::string kChallengePost = [] {
    const std::string body = R"({"challengeRequest":"eyJhbGciOiJub25lIn0.e30.","loginHint":"ann@example.com"})";
    return "POST /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:4000\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}();

// Like the application's handler with a challenge, goes to the main queue, and answers there at once.
class SucceedAtOnce : public quarnel::LoopbackRequestHandlerProtocol {
public:
    Abandon handle(const quarnel::LoopbackRequest&, Completion completion) override {
        platform::DispatchQueue::main()->async(
            [completion = std::move(completion)] { completion(std::nullopt, 200, false); });
        return [] {};
    }
};

// The loopback server on a free port, answering every challenge at once from the main queue. No logger: the
// measured path is the server's own, not the log destinations'.
std::shared_ptr<quarnel::Server> startChallengeServer() {
    auto server = quarnel::Server::make(0, std::make_shared<SucceedAtOnce>(),
                                        {.log = nullptr, .metricsLogger = quarnel::MetricsCollector::shared(),
                                         .peerCheck = quarnel::LocalPeerCheck::system()});
    if (!server) throw std::runtime_error("server did not start");
    server->start();
    return server;
}

}  // namespace

static void BM_LoopbackChallengeRequest(benchmark::State& state) {
    MainThread mainThread;
    const auto server = startChallengeServer();
    for (auto _ : state) exchangeOnce(server->port(), SIZE_MAX, kChallengePost);
    server->cancel();
}
BENCHMARK(BM_LoopbackChallengeRequest)->UseRealTime();

// The floor: the request's bytes written back, the sending side shut.
static void echoAndShut(const std::shared_ptr<asio::ip::tcp::socket>& peer, std::string_view received) {
    auto echo = std::make_shared<std::string>(received);
    asio::async_write(*peer, asio::buffer(*echo), [peer, echo](std::error_code, std::size_t) {
        std::error_code ignored;
        peer->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

static void BM_BareAsioEcho(benchmark::State& state) {
    runAgainstBareAsio(state, SIZE_MAX, kChallengePost, echoAndShut);
}
BENCHMARK(BM_BareAsioEcho)->UseRealTime();

// The two above side by side, rounds alternating, on a machine whose load moves: the ratio to hold within 2.
static void BM_LoopbackChallengeRequestAgainstBareAsioEcho(benchmark::State& state) {
    MainThread mainThread;
    const auto server = startChallengeServer();
    BareAsioServer echo(echoAndShut);
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 21, .callsPerRound = 50, .goal = 2},
        quarnel::benchmarks::eachCall([&] { exchangeOnce(server->port(), SIZE_MAX, kChallengePost); }),
        quarnel::benchmarks::eachCall([&] { exchangeOnce(echo.port(), SIZE_MAX, kChallengePost); }));
    server->cancel();
}
QUARNEL_SIDE_BY_SIDE(BM_LoopbackChallengeRequestAgainstBareAsioEcho);
