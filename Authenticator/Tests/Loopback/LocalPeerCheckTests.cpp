/*
 * Checks how a loopback connection's peer is judged, and the system lookups behind that: socket
 * ownership, the console user and a process's executable. The verdicts are tested with scripted
 * owners and raw addresses, while the socket table and the console user are compared with what ss
 * and logind report on the machine running the tests. The console user's watch is driven by
 * ScriptedSeats, whose pipe wakes it after the scripted state has changed. The watch notices a
 * change on its own thread, so tests wait with answersWithin before they count reads. The last
 * test covers the table of HTTP status codes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/Loopback/HTTPStatusCode.h"
#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"
#include "Authenticator/Tests/Loopback/LoopbackTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Utils/ProcessInfoUtil.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/SocketAddress.h"
#include "Platform/SocketTable.h"
#include "Platform/TcpListener.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using platform::ConsoleUserState;
using quarnel::testing::ScriptedConsoleUser;
using quarnel::testing::ScriptedSocketOwner;

// Gives the raw bytes of a socket address, the form in which a connection reports its ends. The
// port is in network order: 8769 is 0x2241 and is stored as 0x22, 0x41. Starting from zero keeps
// the padding the same for equal addresses.
platform::Bytes ipv4(const char* host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return platform::Bytes(bytes, bytes + sizeof address);
}

// The same for IPv6, with a longer structure. Flow information and scope stay zero.
platform::Bytes ipv6(const char* host, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host, &address.sin6_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return platform::Bytes(bytes, bytes + sizeof address);
}

// Each refused row departs from an accepted one in its addresses or its owner, so a wrong verdict
// points to the rule that failed.
TEST(LocalPeerCheckTest, AllowsOnlyALoopbackPeerOfThisUserOnTheAcceptingAddress) {
    const uid_t me = ::geteuid();
    using Verdict = LocalPeerCheck::Verdict;
    struct Case {
        std::string name;
        std::optional<platform::Bytes> local;
        std::optional<platform::Bytes> peer;
        // Empty means the socket table has no entry for the peer. That is refused as not local,
        // unlike a known owner who is someone else.
        std::optional<uid_t> owner;
        Verdict verdict;
    };
    const auto local = ipv4("127.0.0.1", 8769);
    const std::vector<Case> cases = {
        {"our peer", local, ipv4("127.0.0.1", 50000), me, Verdict::allowed},
        {"our peer over IPv6", ipv6("::1", 8769), ipv6("::1", 50000), me, Verdict::allowed},
        {"another user's peer", local, ipv4("127.0.0.1", 50000), me + 1, Verdict::differentUser},
        {"not in the socket table", local, ipv4("127.0.0.1", 50000), std::nullopt, Verdict::notALocalPeer},
        {"another loopback address", local, ipv4("127.0.0.2", 50000), me, Verdict::notALocalPeer},
        {"an outside address", ipv4("10.0.0.5", 8769), ipv4("10.0.0.5", 50000), me, Verdict::notALocalPeer},
        {"families differ", local, ipv6("::ffff:127.0.0.1", 50000), me, Verdict::notALocalPeer},
        {"no peer address", local, std::nullopt, me, Verdict::notALocalPeer},
        {"no local address", std::nullopt, ipv4("127.0.0.1", 50000), me, Verdict::notALocalPeer},
        {"a truncated address", local, platform::Bytes{2, 0, 1}, me, Verdict::notALocalPeer},
    };
    for (const auto& testCase : cases) {
        // The console user is noSeats in every row and the user compared against is the current
        // one, so only the addresses and the socket's owner vary.
        const LocalPeerCheck check(std::make_unique<ScriptedConsoleUser>(ConsoleUserState::noSeats()),
                                   std::make_unique<ScriptedSocketOwner>(testCase.owner), me);
        EXPECT_EQ(check.check(testCase.local, testCase.peer).verdict, testCase.verdict) << testCase.name;
    }
}

TEST(LocalPeerCheckTest, TheSocketTableNamesTheOwnerThatSsShows) {
    // The listener's callback may run on another thread, so the connection is handed over under
    // this mutex and announced through the condition.
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<platform::TcpConnection> accepted;
    // Port 0 lets the system choose a free port, which is read back from the listener and passed
    // to the client. Test runs side by side then do not collide.
    auto listened = platform::TcpListener::listen(
        0,
        [&](std::shared_ptr<platform::TcpConnection> connection) {
            std::lock_guard lock(mutex);
            accepted = std::move(connection);
            changed.notify_all();
        },
        platform::TcpListenAddresses::loopbackIPv4Only);
    ASSERT_TRUE(listened);
    const auto listener = listened.value();
    // The client is a separate process, so the lookup has to find a socket that this process does
    // not hold itself.
    const auto client = quarnel::testsupport::startPythonPeer(quarnel::testsupport::testDataPath("hold_connection.py"),
                                                              {std::to_string(listener->port())});
    {
        std::unique_lock lock(mutex);
        // The predicate covers a connection accepted before the wait begins, whose notification
        // would otherwise be missed, and wakeups without a cause.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return accepted != nullptr; }));
    }
    ASSERT_TRUE(accepted->localAddress() && accepted->peerAddress());
    const auto peer = platform::IpSocketAddress::fromSockaddr(*accepted->peerAddress());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->description(), "127.0.0.1:" + std::to_string(client->port()));
    EXPECT_TRUE(peer->isLoopback());

    // The accepting end comes first and the peer second. The answer is the owner of the client's
    // socket, not of the one accepted here.
    const auto owner =
        SocketTableOwnerProvider().ownerOfPeerSocket(*accepted->localAddress(), *accepted->peerAddress());
    // Filtering by source on the client's port picks the client's end of the connection. The
    // accepted end has the same two addresses the other way round and would name the server's
    // owner.
    const auto ss = quarnel::testsupport::runCommand(
        {"ss", "-tneH", "state", "established", "src", "127.0.0.1:" + std::to_string(client->port())},
        quarnel::testsupport::ErrorOutput::merge);
    ASSERT_TRUE(ss.succeeded()) << ss.output;
    ASSERT_NE(ss.output.find("127.0.0.1:" + std::to_string(client->port())), std::string::npos) << ss.output;
    // ss leaves out "uid:" for root's sockets.
    std::smatch uid;
    const auto ssOwner = std::regex_search(ss.output, uid, std::regex(R"(uid:(\d+))")) ? uid[1].str() : "0";
    ASSERT_TRUE(owner);
    EXPECT_EQ(std::to_string(*owner), ssOwner) << ss.output;
    // The client was started by this test and runs as the same user, which gives a second check
    // that does not rely on ss.
    EXPECT_EQ(*owner, ::geteuid());

    // A four-tuple that no socket has is nobody's.
    EXPECT_FALSE(
        platform::SocketTable::ownerOfTcpSocket(ipv4("127.0.0.1", static_cast<std::uint16_t>(client->port())),
                                                ipv4("127.0.0.1", quarnel::testsupport::unusedLoopbackPort())));
    // The thread's netlink socket is kept between lookups: after that refusal the next answer is still its own.
    for (int lookup = 0; lookup < 3; ++lookup) {
        EXPECT_EQ(SocketTableOwnerProvider().ownerOfPeerSocket(*accepted->localAddress(), *accepted->peerAddress()),
                  std::optional<uid_t>(::geteuid()));
    }
    listener->stop();
}

// logind keeps one state file per seat under /run/systemd/seats; seat0's names its active session's user.
TEST(LocalPeerCheckTest, TheConsoleUserIsWhatLogindRecordsForSeat0) {
    namespace fs = std::filesystem;
    const fs::path seats = "/run/systemd/seats";
    std::error_code error;
    // The directory is examined only if it exists, and the overloads with an error code report a
    // failure without throwing. A machine without logind counts as having no seats.
    const bool anySeat = fs::exists(seats, error) && !fs::is_empty(seats, error);
    const auto state = platform::ConsoleUser::current();
    // The watch reads the same, and reads it again only when a seat has changed.
    platform::ConsoleUserWatch watch;
    EXPECT_EQ(watch.current(), state);
    EXPECT_EQ(watch.current(), state);
    // Many build machines and containers have no seat. The test then checks that answer and ends,
    // as there is no seat file to compare with.
    if (!anySeat) {
        EXPECT_EQ(state, ConsoleUserState::noSeats());
        return;
    }
    std::ifstream seat0(seats / "seat0");
    std::optional<uid_t> activeUid;
    for (std::string line; std::getline(seat0, line);) {
        // The prefix is 11 characters long, so "ACTIVE_UID=1000" leaves "1000".
        if (line.starts_with("ACTIVE_UID=")) activeUid = static_cast<uid_t>(std::stoul(line.substr(11)));
    }
    // A seat file without an ACTIVE_UID line means that nobody is active on the seat, which is a
    // different answer from having no seats.
    EXPECT_EQ(state, activeUid ? ConsoleUserState::user(*activeUid) : ConsoleUserState::noActiveSession());
}

// A source of seat changes the test fires by hand, and a console user it scripts, counting the reads.
class ScriptedSeats {
public:
    ScriptedSeats() {
        // The read end must not block: the drain below reads until nothing is left and would
        // otherwise hang on the empty pipe. Close-on-exec keeps both ends out of child processes.
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "no pipe";
    }
    // The watch uses this pipe and calls back into this object, so it has to be gone first. The
    // tests declare the seats before the watch, and locals are destroyed in reverse order.
    ~ScriptedSeats() {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // Hands the watch a descriptor that becomes readable on a change, a function that drains it
    // and a function that reads the console user.
    std::unique_ptr<platform::ConsoleUserWatch> watch() {
        return std::make_unique<platform::ConsoleUserWatch>(
            platform::ConsoleUserWatch::Changes{pipe_[0],
                                                [this] {
                                                    char bytes[64];
                                                    // Takes everything waiting, since several changes
                                                    // may have written before the watch woke. A byte
                                                    // left behind would keep the descriptor readable and
                                                    // wake the watch again for nothing.
                                                    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
                                                    }
                                                }},
            [this] {
                // Counted here, inside the reader, so reads() tells how often the watch really
                // asked rather than how often it was asked.
                reads_.fetch_add(1);
                std::lock_guard lock(mutex_);
                return state_;
            });
    }
    // Changes the console user and tells the watch.
    void change(const ConsoleUserState& state) {
        {
            // The new state is in place before the byte is written. The other way round, the watch
            // could wake, read the old user and keep it with no further change to correct it.
            std::lock_guard lock(mutex_);
            state_ = state;
        }
        ASSERT_EQ(::write(pipe_[1], "c", 1), 1);
    }
    int reads() const { return reads_.load(); }

private:
    int pipe_[2] = {-1, -1};
    std::mutex mutex_;
    ConsoleUserState state_ = ConsoleUserState::user(1000);
    std::atomic<int> reads_{0};
};

// True once `watch` answers `wanted` (the watching thread has woken for the change), within a generous bound.
bool answersWithin(platform::ConsoleUserWatch& watch, const ConsoleUserState& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (watch.current() != wanted) {
        // Looked at only after a wrong answer, so a correct one is accepted whenever it comes.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ConsoleUserWatchTest, ReadsOnceUntilASeatChangesThenReadsTheNewUser) {
    ScriptedSeats seats;
    const auto watch = seats.watch();
    for (int call = 0; call < 100; ++call) EXPECT_EQ(watch->current(), ConsoleUserState::user(1000));
    // A hundred calls and one read: the first answer is kept for as long as no seat changes.
    EXPECT_EQ(seats.reads(), 1);

    // Each state differs from the one before it, beginning with user 1000, so a stale answer
    // cannot pass for the new one. User 0 is included because it is a real user and must not be
    // taken for none.
    for (const auto& next : {ConsoleUserState::noActiveSession(), ConsoleUserState::user(1001),
                             ConsoleUserState::noSeats(), ConsoleUserState::user(0)}) {
        seats.change(next);
        ASSERT_TRUE(answersWithin(*watch, next));
        // The baseline is taken once the new answer is in. What matters is that further calls add
        // no reads, not how many the change itself took.
        const int reads = seats.reads();
        for (int call = 0; call < 100; ++call) EXPECT_EQ(watch->current(), next);
        EXPECT_EQ(seats.reads(), reads);
    }
}

TEST(ConsoleUserWatchTest, WithoutChangesToWatchEveryCallReads) {
    std::atomic<int> reads{0};
    // With descriptor -1 nothing could announce a change, so an answer must not be kept: three
    // calls give three reads.
    platform::ConsoleUserWatch watch({-1, [] {}}, [&] {
        reads.fetch_add(1);
        return ConsoleUserState::noSeats();
    });
    for (int call = 0; call < 3; ++call) EXPECT_EQ(watch.current(), ConsoleUserState::noSeats());
    EXPECT_EQ(reads.load(), 3);
}

// The socket loops ask from several threads while the console user changes: every thread sees the last user once the
// watch has woken for it, and never an answer that was not the console user at some time.
TEST(ConsoleUserWatchTest, ThreadsAskingWhileTheUserChangesSeeTheLastUser) {
    ScriptedSeats seats;
    const auto watch = seats.watch();
    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    std::vector<std::thread> askers;
    for (int thread = 0; thread < 4; ++thread) {
        askers.emplace_back([&] {
            while (!stop.load()) {
                const auto state = watch->current();
                // The kind is tested first, so the uid is used only where there is one. The range
                // runs from 1000, the state before the first change, to 1050, the last one set.
                if (state.kind != ConsoleUserState::Kind::user || *state.uid < 1000 || *state.uid > 1050) ++strange;
            }
        });
    }
    // The changes come faster than the watch need follow, and several may be taken in one wake.
    // Only the final user is sure to be seen, so the test waits for 1050 and not for each step.
    for (uid_t uid = 1001; uid <= 1050; ++uid) {
        seats.change(ConsoleUserState::user(uid));
        std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(answersWithin(*watch, ConsoleUserState::user(1050)));
    stop = true;
    // All askers are joined before the counter is read, so it can no longer grow.
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(strange.load(), 0);
    EXPECT_EQ(watch->current(), ConsoleUserState::user(1050));
}

TEST(ProcessInfoUtilTest, FindsAnExecutableByItsProcessAndLogsWhenThereIsNone) {
    const auto log = std::make_shared<quarnel::testing::WaitingLogger>();
    char self[4096] = {};
    // readlink() adds no terminating zero. The buffer starts zeroed and its last byte is held
    // back, so the path is a proper string even at full length.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(ProcessInfoUtil::processPath(::getpid(), log), std::string(self));
    // No process has the number -1, so the result is empty and the reason goes to the log, which
    // the next line waits for.
    EXPECT_FALSE(ProcessInfoUtil::processPath(-1, log));
    EXPECT_TRUE(log->waitFor("proc_pidpath", "No such file or directory", 1s));
}

TEST(HTTPStatusCodeTest, KnowsItsNumbersAndNothingElse) {
    int known = 0;
    // Going through every number from 0 to 999 finds codes accepted by mistake as well as missing
    // ones, and checks that each known code converts back to itself.
    for (int code = 0; code < 1000; ++code) {
        if (const auto status = httpStatusCode(code)) {
            ++known;
            EXPECT_EQ(rawValue(*status), code);
        }
    }
    // Adding or removing a status changes this total, so it has to be updated together with the
    // enumeration.
    EXPECT_EQ(known, 74);
    EXPECT_EQ(httpStatusCode(400), HTTPStatusCode::badRequest);
    EXPECT_FALSE(httpStatusCode(306));
    EXPECT_FALSE(httpStatusCode(420));
}

}  // namespace
}  // namespace quarnel
