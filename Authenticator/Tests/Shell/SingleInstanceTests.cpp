/*
 * Tests how a first start claims a folder and serves a local socket, and how later starts hand
 * their message to it. Claiming comes first and listening second; the serving side answers on this
 * thread's event loop, so clients run on another thread while the test pumps that loop.
 * Well-formed messages go through SingleInstance::forward, malformed ones through a raw socket
 * client that bypasses its checks. What the server accepts lands in received_, and the remaining
 * tests cover leftover sockets, slow starts and the folder's ownership and permissions.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Authenticator/SingleInstance.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Error.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the event loop until the work on another thread has ended, and answers its result.
template <class T>
T pumpUntilReady(std::future<T>& result, std::chrono::milliseconds bound = 15s) {
    QElapsedTimer timer;
    timer.start();
    // The server can reply only while this thread runs its loop; simply blocking on the future
    // would leave client and server waiting for each other until the client's timeout.
    while (result.wait_for(0s) != std::future_status::ready && timer.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Whatever the serving side does after its reply (the handler) runs on this turn.
    QCoreApplication::processEvents();
    // Passes on the worker's result, and rethrows here whatever exception the worker ended with.
    return result.get();
}

// Sends raw bytes to the socket and answers the one-byte reply, or nothing when the connection ends without one.
std::optional<char> sendRaw(const fs::path& socketPath, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays null-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::optional<char> reply;
    // Sending with MSG_NOSIGNAL turns a connection closed by the server into a failed send;
    // without it SIGPIPE would end the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        // Waits at most 10 seconds. A peer that closes without replying makes recv return 0, which
        // leaves the reply empty and distinct from any real byte.
        if (::poll(&entry, 1, 10'000) == 1 && ::recv(fd, &byte, 1, 0) == 1) reply = byte;
    }
    ::close(fd);
    return reply;
}

// Puts a four-byte length, highest byte first, before the payload: 258 becomes 00 00 01 02. The
// length is not checked against the payload, so a test can announce a wrong one.
std::string frame(std::uint32_t length, const std::string& payload) {
    std::string bytes{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
    return bytes + payload;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Answers null when another instance holds the claim. The handler captures the fixture, so the
    // instance must not outlive it; the tests keep it in a local variable.
    std::unique_ptr<SingleInstance> serve() {
        auto instance = SingleInstance::claim(folder_);
        if (instance) instance->listen([this](const std::string& message) { received_.push_back(message); });
        return instance;
    }

    // Runs the client on another thread because it blocks for the reply that this thread's loop
    // has to produce.
    bool forward(const std::string& message, std::chrono::milliseconds timeout = 10s) {
        auto result =
            std::async(std::launch::async, [&] { return SingleInstance::forward(folder_, message, timeout); });
        return pumpUntilReady(result);
    }

    quarnel::testsupport::TemporaryDirectory temporary_;
    // Neither folder level exists at first, so claiming has to create both. It is built from
    // temporary_ and must stay declared after it.
    const fs::path folder_ = temporary_.path() / "runtime" / "quarnel";
    std::vector<std::string> received_;
};

TEST_F(SingleInstanceTest, TheFirstStartServesAndALaterOneHandsItsMessageOver) {
    auto first = serve();
    ASSERT_TRUE(first);
    EXPECT_EQ(SingleInstance::claim(folder_), nullptr) << "a second start must not serve";
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);

    // Exactly the limit, which must still pass; one byte more is refused in the next test.
    const std::string longest(SingleInstance::kMaximumMessageSize, 'a');
    const std::vector<std::string> messages{"com-velk-authenticator:/deviceChallenge?challengeRequest=e30.e30.sig",
                                            SingleInstance::kActivateMessage, "com-velk-authenticator:/é?x=漢字",
                                            longest};
    // Each forward finishes before the next begins, so the received order must equal the sent
    // order.
    for (const auto& message : messages) EXPECT_TRUE(forward(message)) << message.substr(0, 40);
    EXPECT_EQ(received_, messages);
}

TEST_F(SingleInstanceTest, MessagesThatAreNotShortUtf8AreRefusedAndNeverHandled) {
    auto first = serve();
    ASSERT_TRUE(first);
    // Refused before anything is sent.
    for (const std::string& message : {std::string(), std::string("\xff\xfe"), std::string("a\xc3"),
                                       std::string(SingleInstance::kMaximumMessageSize + 1, 'a')}) {
        // Covers an empty text, bytes that cannot occur in UTF-8, a two-byte character cut off
        // after its first byte, and one byte over the limit.
        EXPECT_FALSE(forward(message, 2s));
    }
    // Refused by the serving side, whatever a client sends.
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In c3 28 the first byte opens a two-byte character that 28 cannot continue. The oversized
    // frame carries a single byte, so the refusal must rest on the announced length. The last one
    // announces 1 and sends 2.
    const std::vector<Case> cases{
        {"empty message", frame(0, "")},
        {"not UTF-8", frame(2, "\xc3\x28")},
        {"announced beyond the limit", frame(SingleInstance::kMaximumMessageSize + 1, "a")},
        {"more bytes than announced", frame(1, "ab")},
    };
    for (const auto& testCase : cases) {
        auto reply = std::async(std::launch::async, [&] { return sendRaw(first->socketPath(), testCase.bytes); });
        // A connection that ends without a reply gives an empty optional, which does not equal
        // kRefused, so silence fails the case too.
        EXPECT_EQ(pumpUntilReady(reply), SingleInstance::kRefused) << testCase.name;
    }
    EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceTest, ASocketLeftByAGoneInstanceIsReplacedOnlyByTheHolderOfTheLock) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    // A crashed instance's socket: bound, never listened on, its process gone.
    {
        // Binding creates the socket file and closing the descriptor does not remove it, so a path
        // remains on which connecting is refused.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder_ / "instance").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The short timeout limits how long the client keeps trying a socket that will not come to
    // life.
    EXPECT_FALSE(forward("activate", 300ms)) << "nobody answers on a dead socket";

    auto first = serve();
    ASSERT_TRUE(first);
    EXPECT_TRUE(forward("activate"));
    EXPECT_EQ(received_, std::vector<std::string>{"activate"});

    // Leaving removes the socket and frees the lock for the next first start.
    first.reset();
    EXPECT_FALSE(fs::exists(folder_ / "instance"));
    // The temporary instance is destroyed at the end of this statement; being able to claim at all
    // shows that the lock was freed.
    EXPECT_TRUE(serve());
}

TEST_F(SingleInstanceTest, ASecondStartWaitsForAFirstOneThatIsStillGettingReady) {
    auto first = SingleInstance::claim(folder_);
    ASSERT_TRUE(first);
    auto result = std::async(std::launch::async, [&] { return SingleInstance::forward(folder_, "late", 10s); });
    // Gives the client time to find nobody listening; its limit of 10 seconds leaves ample room
    // for the listener that starts afterwards.
    std::this_thread::sleep_for(300ms);
    first->listen([this](const std::string& message) { received_.push_back(message); });
    EXPECT_TRUE(pumpUntilReady(result));
    EXPECT_EQ(received_, std::vector<std::string>{"late"});
}

TEST_F(SingleInstanceTest, AFolderThatIsNotTheUsersOwnIsRefused) {
    const auto elsewhere = temporary_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder_.parent_path());
    // The final path component is a link to a real directory, so a check that merely follows links
    // would accept it.
    fs::create_directory_symlink(elsewhere, folder_);
    // Claiming reports the bad folder by throwing, whereas forwarding to it just answers false.
    EXPECT_THROW(SingleInstance::claim(folder_), platform::Error);
    EXPECT_FALSE(forward("activate", 300ms));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsMadePrivate) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all);
    // The instance is gone again after this line, but the folder and its tightened mode remain to
    // be checked: from 0777 to 0700.
    ASSERT_TRUE(serve());
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace quarnel
