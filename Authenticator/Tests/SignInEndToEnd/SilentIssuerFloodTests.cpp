// A page posts 2,000 challenges naming an issuer that accepts connections and never answers (a black-holed org)
// to the application's loopback road: the real server, handler, flows, authentication manager and token library.
// Throughout and after, the endpoint answers every CORS preflight, the main thread answers, and the process's
// descriptors come back to where they were.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Tests/SignInEndToEnd/LoopbackSignInHarness.h"
#include "Authenticator/Tests/SignInRequests/SignInTestSupport.h"
#include "Platform/AppMetadata.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LoopbackSignInHarness;

constexpr int kChallenges = 2000;
constexpr int kPreflightEvery = 100;
// How long the page waits for a preflight's answer or a turn of the main thread. Anything that waited on the silent
// issuer would wait out its 5 s time-out; a busy machine (four sanitized tests on two cores) alone has held a
// runnable thread for about 1.5 s. The slowest of each is recorded in the test's XML report.
constexpr auto kAnswerWithin = 4s;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP listener on 127.0.0.1 whose connections the kernel accepts and nobody ever answers.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = loopbackAddress(0);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, SOMAXCONN) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the silent host could not listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentHost() { ::close(fd_); }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    std::string issuer() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// One request on a connection of its own, to the loopback endpoint.
class EndpointRequest {
public:
    EndpointRequest(std::uint16_t port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopbackAddress(port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            failed_ = true;
        }
    }
    ~EndpointRequest() {
        if (fd_ >= 0) ::close(fd_);
    }
    EndpointRequest(const EndpointRequest&) = delete;
    EndpointRequest& operator=(const EndpointRequest&) = delete;

    // The answer's status, once its first line has come within the wait; 0 for a connection that failed.
    std::optional<int> status(std::chrono::milliseconds wait) {
        if (failed_) return 0;
        const auto deadline = Clock::now() + wait;
        while (received_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[512];
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count <= 0) return 0;
            received_.append(buffer, static_cast<std::size_t>(count));
        }
        // "HTTP/1.1 503 OK"
        return std::stoi(received_.substr(9, 3));
    }

private:
    int fd_ = -1;
    bool failed_ = false;
    std::string received_;
};

// A challenge for this application, current and with a key id, that names the silent issuer: its validation gets
// as far as the org's discovery document and key set, each a request that only the time-out ends.
std::string challengePost(const std::string& issuer) {
    const auto now = static_cast<long long>(std::time(nullptr));
    const nlohmann::json claims{{"orgId", "00o-silent"},
                                {"iss", issuer},
                                {"aud", platform::AppMetadata::publicClientIdentifier()},
                                {"iat", now},
                                {"exp", now + 3600},
                                {"transactionId", "flood"}};
    const std::string token = testing::base64Url(R"({"alg":"RS256","kid":"k1","typ":"velk-devicebind+jwt"})") + "." +
                              testing::base64Url(claims.dump()) + ".c2lnbmF0dXJl";
    const std::string body = R"({"challengeRequest":")" + token + R"("})";
    return "POST /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://page.example\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kPreflight =
    "OPTIONS /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://page.example\r\n"
    "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n";

// What the page saw.
struct Flood {
    std::map<int, int> statuses;  // status -> posts answered with it
    int unanswered = 0;           // posts with no answer in the end
    Clock::duration slowestPreflight{};
    int preflightsUnanswered = 0;
    Clock::duration slowestMainThreadTurn{};
    int mainThreadTurnsMissed = 0;
    std::atomic<bool> done{false};
};

TEST(SilentIssuerFloodTest, PreflightsAndTheMainThreadAnswerAndDescriptorsComeBack) {
    LoopbackSignInHarness harness;
    harness.setInlineEnrollment("Disabled");
    const SilentHost silent;
    const auto port = harness.port;
    // The first preflight makes what the endpoint keeps for good (the socket loop, the connection's queues).
    EXPECT_EQ(EndpointRequest(port, kPreflight).status(10s), 200);
    (void)harness.loop->runPending();
    const std::size_t descriptorsBefore = openDescriptors();

    const auto flood = std::make_shared<Flood>();
    const auto page = platform::DispatchQueue::createWithOwnThreads("test.page");
    page->async([flood, port, post = challengePost(silent.issuer())] {
        const auto preflight = [&] {
            const auto started = Clock::now();
            if (EndpointRequest(port, kPreflight).status(kAnswerWithin) != 200) ++flood->preflightsUnanswered;
            flood->slowestPreflight = std::max(flood->slowestPreflight, Clock::now() - started);
        };
        const auto mainThreadTurn = [&] {
            const auto started = Clock::now();
            auto turned = std::make_shared<std::atomic<bool>>(false);
            platform::DispatchQueue::main()->async([turned] { *turned = true; });
            while (!*turned && Clock::now() - started < kAnswerWithin) std::this_thread::sleep_for(1ms);
            if (!*turned) ++flood->mainThreadTurnsMissed;
            flood->slowestMainThreadTurn = std::max(flood->slowestMainThreadTurn, Clock::now() - started);
        };
        std::vector<std::unique_ptr<EndpointRequest>> waiting;
        for (int sent = 0; sent < kChallenges; ++sent) {
            auto request = std::make_unique<EndpointRequest>(port, post);
            // Refused challenges are answered at once; the few admitted wait for the silent org.
            if (const auto status = request->status(50ms)) {
                ++flood->statuses[*status];
            } else {
                waiting.push_back(std::move(request));
            }
            if (sent % kPreflightEvery == 0) {
                preflight();
                mainThreadTurn();
            }
        }
        // Every admitted challenge is answered once the org's requests have timed out.
        const auto deadline = Clock::now() + 150s;
        for (std::size_t index = 0; index < waiting.size(); ++index) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (const auto status = waiting[index]->status(std::max(left, 1ms))) {
                ++flood->statuses[*status];
            } else {
                ++flood->unanswered;
            }
            if (index % kPreflightEvery == 0 && Clock::now() < deadline) {
                preflight();
                mainThreadTurn();
            }
        }
        waiting.clear();
        preflight();
        mainThreadTurn();
        flood->done = true;
    });
    ASSERT_TRUE(harness.loop->runUntil([&] { return flood->done.load(); }, 240s));

    // What is left over once every connection has closed: the descriptors the process had before, and at most four
    // more for each socket loop that the first preflight did not reach (a loop keeps its epoll, wake-up and timer
    // descriptors, and its thread a netlink socket for its peer checks; there are up to four loops). A descriptor
    // kept per request would leave thousands.
    constexpr std::size_t kSocketLoopsAtMost = 4;
    constexpr std::size_t kDescriptorsPerSocketLoop = 4;
    const std::size_t descriptorsKept = descriptorsBefore + (kSocketLoopsAtMost - 1) * kDescriptorsPerSocketLoop;
    std::size_t descriptorsAfter = openDescriptors();
    (void)harness.loop->runUntil(
        [&] {
            descriptorsAfter = openDescriptors();
            return descriptorsAfter <= descriptorsKept;
        },
        30s);

    const auto milliseconds = [](Clock::duration duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };
    std::string statuses;
    for (const auto& [status, count] : flood->statuses) {
        statuses += std::to_string(status) + " x" + std::to_string(count) + " ";
    }
    // The figures, in the test's XML report.
    ::testing::Test::RecordProperty("slowestPreflightMs", std::to_string(milliseconds(flood->slowestPreflight)));
    ::testing::Test::RecordProperty("slowestMainThreadTurnMs",
                                    std::to_string(milliseconds(flood->slowestMainThreadTurn)));
    ::testing::Test::RecordProperty("descriptorsBefore", std::to_string(descriptorsBefore));
    ::testing::Test::RecordProperty("descriptorsAfter", std::to_string(descriptorsAfter));
    ::testing::Test::RecordProperty("statuses", statuses);

    EXPECT_EQ(flood->preflightsUnanswered, 0);
    EXPECT_EQ(flood->mainThreadTurnsMissed, 0);
    EXPECT_EQ(flood->unanswered, 0);
    // Over the bound a challenge is refused at once; the admitted ones fail validation against the silent org.
    EXPECT_GT(flood->statuses[503], kChallenges / 2) << statuses;
    EXPECT_EQ(flood->statuses[503] + flood->statuses[400], kChallenges) << statuses;
    EXPECT_LE(descriptorsAfter, descriptorsKept);
}

}  // namespace
}  // namespace quarnel
