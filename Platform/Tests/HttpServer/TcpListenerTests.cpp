#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/ManualClock.h"
#include "Platform/Dispatch.h"
#include "Platform/Tests/HttpServer/LoopbackClient.h"
#include "Platform/TcpInternal.h"
#include "Platform/TcpListener.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;

// Collects what the listener accepts; waits are bounded.
class Accepted {
public:
    TcpListener::AcceptHandler handler() {
        return [this](std::shared_ptr<TcpConnection> connection) {
            std::lock_guard lock(mutex_);
            connections_.push_back(std::move(connection));
            changed_.notify_all();
        };
    }
    std::shared_ptr<TcpConnection> waitFor(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return connections_.size() > index; });
        return connections_.size() > index ? connections_[index] : nullptr;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<TcpConnection>> connections_;
};

// Starts a connection that echoes what it reads, and records that it closed (in state that the connection's
// callbacks share, since they may run after the test's own objects are gone).
class Echo {
public:
    void start(const std::shared_ptr<TcpConnection>& connection) {
        std::weak_ptr<TcpConnection> weak = connection;
        connection->start({.received =
                               [weak](std::span<const std::uint8_t> bytes) {
                                   if (auto strong = weak.lock()) strong->write(Bytes(bytes.begin(), bytes.end()));
                               },
                           .peerFinished = [weak] { if (auto strong = weak.lock()) strong->closeAfterWrites(1s); },
                           .closed =
                               [state = state_] {
                                   std::lock_guard lock(state->mutex);
                                   state->closed = true;
                                   state->changed.notify_all();
                               }});
    }
    bool waitClosed() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 10s, [&] { return state_->closed; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A listener on a system-chosen port, and clients connected to it together with their accepted connections.
class TcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto listened = TcpListener::listen(0, accepted.handler());
        ASSERT_TRUE(listened);
        listener = listened.value();
    }

    struct Pair {
        std::optional<LoopbackClient> client;
        std::shared_ptr<TcpConnection> connection;
    };
    Pair connect(int family = AF_INET) {
        Pair pair{LoopbackClient::connect(family, listener->port()), nullptr};
        if (pair.client) pair.connection = accepted.waitFor(acceptedCount++);
        return pair;
    }

    Accepted accepted;
    std::size_t acceptedCount = 0;
    std::shared_ptr<TcpListener> listener;
};

// A socket address (a sockaddr, as the connection keeps it) that is family's loopback address with port.
void expectLoopbackAddress(const Bytes& address, int family, std::uint16_t port) {
    if (family == AF_INET) {
        sockaddr_in in{};
        ASSERT_EQ(address.size(), sizeof in);
        std::memcpy(&in, address.data(), sizeof in);
        EXPECT_EQ(in.sin_family, AF_INET);
        EXPECT_EQ(ntohl(in.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(in.sin_port), port);
    } else {
        sockaddr_in6 in6{};
        ASSERT_EQ(address.size(), sizeof in6);
        std::memcpy(&in6, address.data(), sizeof in6);
        EXPECT_EQ(in6.sin6_family, AF_INET6);
        EXPECT_EQ(std::memcmp(&in6.sin6_addr, &in6addr_loopback, sizeof in6addr_loopback), 0);
        EXPECT_EQ(ntohs(in6.sin6_port), port);
    }
}

using TcpListenerTest = TcpTest;
using TcpConnectionTest = TcpTest;

TEST_F(TcpListenerTest, PortZeroBindsBothLoopbackFamiliesToOnePort) {
    ASSERT_NE(listener->port(), 0);
    EXPECT_TRUE(listener->hasIPv4Socket());
    EXPECT_TRUE(listener->hasIPv6Socket());
    for (const int family : {AF_INET, AF_INET6}) {
        auto [client, connection] = connect(family);
        ASSERT_TRUE(client && connection) << family;
        // The peer is the client's own socket: the loopback address and the client's port.
        ASSERT_TRUE(connection->peerAddress());
        expectLoopbackAddress(*connection->peerAddress(), family, client->localPort());
        // This end is the address the family's socket listens on, the loopback address and the port.
        ASSERT_TRUE(connection->localAddress());
        expectLoopbackAddress(*connection->localAddress(), family, listener->port());
        Echo echo;
        echo.start(connection);
        client->send("ping");
        EXPECT_EQ(client->receive(10s, 4), "ping");
    }
}

TEST_F(TcpListenerTest, APortThatIsTakenFailsAndOneFreeFamilyIsEnough) {
    auto second = TcpListener::listen(listener->port(), accepted.handler());
    ASSERT_TRUE(second.isFailure());
    EXPECT_EQ(second.error(), TcpListenFailure::noAddressBound);

    // Another program holds the port on IPv4 only: the listener takes IPv6 alone.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto ipv6Only = TcpListener::listen(ntohs(address.sin_port), accepted.handler());
    ::close(held);
    ASSERT_TRUE(ipv6Only);
    EXPECT_FALSE(ipv6Only.value()->hasIPv4Socket());
    EXPECT_TRUE(ipv6Only.value()->hasIPv6Socket());
}

TEST_F(TcpListenerTest, AnIPv4OnlyListenerLeavesIPv6AloneAndKnowsBothEndsOfAConnection) {
    auto listened = TcpListener::listen(0, accepted.handler(), TcpListenAddresses::loopbackIPv4Only);
    ASSERT_TRUE(listened);
    const auto ipv4Only = listened.value();
    EXPECT_TRUE(ipv4Only->hasIPv4Socket());
    EXPECT_FALSE(ipv4Only->hasIPv6Socket());
    EXPECT_FALSE(LoopbackClient::connect(AF_INET6, ipv4Only->port()));

    const auto client = LoopbackClient::connect(AF_INET, ipv4Only->port());
    ASSERT_TRUE(client);
    const auto connection = accepted.waitFor(0);
    ASSERT_TRUE(connection && connection->localAddress() && connection->peerAddress());
    expectLoopbackAddress(*connection->localAddress(), AF_INET, ipv4Only->port());
}

TEST_F(TcpListenerTest, AfterStopNewConnectionsAreRefusedAndAcceptedOnesGoOn) {
    auto [client, connection] = connect();
    ASSERT_TRUE(client && connection);

    listener->stop();
    EXPECT_FALSE(LoopbackClient::connect(AF_INET, listener->port()));
    EXPECT_FALSE(LoopbackClient::connect(AF_INET6, listener->port()));

    Echo echo;
    echo.start(connection);
    client->send("still here");
    EXPECT_EQ(client->receive(10s, 10), "still here");
}

TEST_F(TcpConnectionTest, WritesInOrderAndClosesAfterTheLastOnceThePeerHasFinished) {
    auto [client, connection] = connect();
    ASSERT_TRUE(client && connection);
    Echo echo;
    echo.start(connection);
    for (int i = 0; i < 100; ++i) connection->write(bytesFromString(std::to_string(i) + ","));
    client->send("end");
    client->finishSending();
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += std::to_string(i) + ",";
    expected += "end";
    EXPECT_EQ(client->receiveUntilClosed(), expected);
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(echo.waitClosed());
}

// A write larger than the socket takes at once: the rest goes out as the peer reads, whole and before the next write,
// and each write's completion comes once, in order.
TEST_F(TcpConnectionTest, AWriteLargerThanTheSocketTakesAtOnceGoesOutWholeBeforeTheNext) {
    auto [client, connection] = connect();
    ASSERT_TRUE(client && connection);
    Echo echo;
    echo.start(connection);
    std::string large(4 * 1024 * 1024, '.');
    for (std::size_t i = 0; i < large.size(); i += 1000) large[i] = static_cast<char>('a' + (i / 1000) % 26);
    struct Completions {
        std::mutex mutex;
        std::vector<int> order;
    };
    const auto completions = std::make_shared<Completions>();
    const auto note = [completions](int write) {
        return [completions, write] {
            std::lock_guard lock(completions->mutex);
            completions->order.push_back(write);
        };
    };
    connection->write(bytesFromString(large), note(1));
    connection->write(bytesFromString("tail"), note(2));
    client->send("end");
    client->finishSending();
    EXPECT_EQ(client->receiveUntilClosed(), large + "tail" + "end");
    EXPECT_TRUE(echo.waitClosed());
    std::lock_guard lock(completions->mutex);
    EXPECT_EQ(completions->order, (std::vector<int>{1, 2}));
}

// A request that has fully come, end of stream included, before the connection starts is read at the start.
TEST_F(TcpConnectionTest, WhatCameBeforeTheStartIsReadAtTheStart) {
    auto [client, connection] = connect();
    ASSERT_TRUE(client && connection);
    client->send("early");
    client->finishSending();
    std::this_thread::sleep_for(50ms);  // the bytes and the end are in the socket before it is read
    Echo echo;
    echo.start(connection);
    EXPECT_EQ(client->receiveUntilClosed(), "early");
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(echo.waitClosed());
}

// Closing after the answer: a request read whole, with nothing more in the socket, closes at once, without waiting
// for the peer's end (which the peer here sends only at the end); a request read partly, or one with more bytes
// waiting behind it, keeps the linger until the peer closes. Either way the peer reads the answer, then the end of
// the stream, never a reset.
TEST_F(TcpConnectionTest, ClosingAfterTheAnswerWaitsForThePeerOnlyWhenMoreOfWhatItSentMayBeUnread) {
    quarnel::testsupport::ScopedManualDispatchClock clock;  // the linger never runs out by itself
    using RequestRead = TcpConnection::RequestRead;
    const struct {
        const char* name;
        RequestRead read;
        std::string_view behindTheRequest;
        bool closesBeforeThePeer;
    } cases[] = {
        {"read whole", RequestRead::whole, "", true},
        {"read whole, more waiting", RequestRead::whole, "more", false},
        {"read partly", RequestRead::partly, "", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto [client, connection] = connect();
        ASSERT_TRUE(client && connection);
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            bool received = false;
            bool closed = false;
        };
        const auto state = std::make_shared<State>();
        const auto note = [state](bool State::*what) {
            std::lock_guard lock(state->mutex);
            (*state).*what = true;
            state->changed.notify_all();
        };
        std::weak_ptr<TcpConnection> weak = connection;
        connection->start({.received =
                               [weak, note](std::span<const std::uint8_t>) {
                                   if (auto strong = weak.lock()) strong->pauseReading();
                                   note(&State::received);
                               },
                           .peerFinished = {},
                           .closed = [note] { note(&State::closed); }});
        client->send("request");
        {
            std::unique_lock lock(state->mutex);
            ASSERT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->received; }));
        }
        if (!each.behindTheRequest.empty()) {
            client->send(each.behindTheRequest);
            std::this_thread::sleep_for(50ms);  // in the socket, unread, before the close
        }
        connection->write(bytesFromString("answer"));
        connection->closeAfterWrites(10s, each.read);

        EXPECT_EQ(client->receiveUntilClosed(), "answer");
        EXPECT_FALSE(client->wasReset());
        std::unique_lock lock(state->mutex);
        if (each.closesBeforeThePeer) {
            EXPECT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->closed; }));
        } else {
            EXPECT_FALSE(state->closed);  // the linger waits for the peer
            lock.unlock();
            client->finishSending();
            lock.lock();
            EXPECT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->closed; }));
        }
    }
}

TEST_F(TcpConnectionTest, TheIdleTimerClosesASilentConnectionOnTheDispatchClock) {
    quarnel::testsupport::ScopedManualDispatchClock clock;
    auto [silent, silentConnection] = connect();
    auto [busy, busyConnection] = connect();
    ASSERT_TRUE(silentConnection && busyConnection);
    Echo silentEcho;
    Echo busyEcho;
    silentEcho.start(silentConnection);
    busyEcho.start(busyConnection);
    silentConnection->startIdleTimer(10s);
    busyConnection->startIdleTimer(10s);
    busyConnection->stopIdleTimer();

    clock.advance(9s);
    busy->send("x");
    EXPECT_EQ(busy->receive(10s, 1), "x");  // both still open after nine seconds
    clock.advance(2s);
    ASSERT_TRUE(silentEcho.waitClosed());
    EXPECT_EQ(silent->receiveUntilClosed(), "");
    EXPECT_TRUE(silent->closed());
    busy->send("y");
    EXPECT_EQ(busy->receive(10s, 1), "y");
}

// A loop too far behind to have read what the peer sent before the idle time-out passed: the time-out reads it first,
// and a reader that has what it waited for (and stops the timer, as the loopback server does once it has a request)
// keeps the connection.
TEST_F(TcpConnectionTest, TheIdleTimeOutReadsWhatCameInTimeBeforeItCloses) {
    quarnel::testsupport::ScopedManualDispatchClock clock;
    auto [client, connection] = connect();
    ASSERT_TRUE(client && connection);
    std::weak_ptr<TcpConnection> weak = connection;
    connection->start({.received = [weak](std::span<const std::uint8_t> bytes) {
        if (const auto strong = weak.lock()) {
            strong->stopIdleTimer();
            strong->write(Bytes(bytes.begin(), bytes.end()));
        }
    },
                       .peerFinished = {},
                       .closed = {}});
    connection->startIdleTimer(10s);

    std::promise<void> holding;
    std::promise<void> release;
    connection->perform([&holding, released = release.get_future().share()] {
        holding.set_value();
        released.wait();  // the loop's thread, busy with other work
    });
    holding.get_future().wait();
    client->send("request");
    clock.advance(11s);
    // Meanwhile the pool hands the time-out's close to the strand, where it waits behind the work, ahead of the loop's
    // next look at the socket. (Were it later, the request would be read first and the test show nothing.)
    std::this_thread::sleep_for(300ms);
    release.set_value();

    EXPECT_EQ(client->receive(10s, 7), "request");
    EXPECT_FALSE(client->closed());
}

TEST_F(TcpConnectionTest, EachIdleDeadlineFiresAtItsOwnTimeWhateverOrderTheyWereSetIn) {
    // Set later but due first, due last, and moved later by a second start: each closes at its own deadline.
    quarnel::testsupport::ScopedManualDispatchClock clock;
    auto [late, lateConnection] = connect();
    auto [early, earlyConnection] = connect();
    auto [moved, movedConnection] = connect();
    ASSERT_TRUE(lateConnection && earlyConnection && movedConnection);
    Echo lateEcho;
    Echo earlyEcho;
    Echo movedEcho;
    lateEcho.start(lateConnection);
    earlyEcho.start(earlyConnection);
    movedEcho.start(movedConnection);
    lateConnection->startIdleTimer(20s);
    earlyConnection->startIdleTimer(5s);
    movedConnection->startIdleTimer(5s);
    clock.advance(4s);
    movedConnection->startIdleTimer(10s);  // now due at 14 s

    const auto stillOpen = [](auto& client, const std::string& text) {
        client->send(text);
        return client->receive(10s, text.size()) == text;
    };
    clock.advance(2s);  // 6 s
    ASSERT_TRUE(earlyEcho.waitClosed());
    EXPECT_TRUE(stillOpen(moved, "m"));
    EXPECT_TRUE(stillOpen(late, "l"));
    clock.advance(9s);  // 15 s
    ASSERT_TRUE(movedEcho.waitClosed());
    EXPECT_TRUE(stillOpen(late, "l"));
    clock.advance(6s);  // 21 s
    ASSERT_TRUE(lateEcho.waitClosed());
}

TEST_F(TcpConnectionTest, AConnectionWhoseHandlerWaitsDoesNotHoldUpAnother) {
    // The first connection's handler waits until the second has been served: with one socket thread for all
    // connections it would wait in vain.
    auto [waiting, waitingConnection] = connect();
    auto [served, servedConnection] = connect();
    ASSERT_TRUE(waitingConnection && servedConnection);
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool secondServed = false;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<TcpConnection> weakWaiting = waitingConnection;
    waitingConnection->start({.received = [shared, weakWaiting](std::span<const std::uint8_t>) {
        std::unique_lock lock(shared->mutex);
        const bool afterSecond = shared->changed.wait_for(lock, 10s, [&] { return shared->secondServed; });
        if (auto connection = weakWaiting.lock()) connection->write(bytesFromString(afterSecond ? "after" : "alone"));
    }, .peerFinished = {}, .closed = {}});
    std::weak_ptr<TcpConnection> weakServed = servedConnection;
    servedConnection->start({.received = [shared, weakServed](std::span<const std::uint8_t> bytes) {
        if (auto connection = weakServed.lock()) connection->write(Bytes(bytes.begin(), bytes.end()));
        std::lock_guard lock(shared->mutex);
        shared->secondServed = true;
        shared->changed.notify_all();
    }, .peerFinished = {}, .closed = {}});

    waiting->send("w");
    served->send("s");
    EXPECT_EQ(served->receive(10s, 1), "s");
    EXPECT_EQ(waiting->receive(15s, 5), "after");
}

// The threads a connection's events and work ran on, and whether it has closed.
class ThreadsSeen {
public:
    void start(const std::shared_ptr<TcpConnection>& connection) {
        std::weak_ptr<TcpConnection> weak = connection;
        auto note = [state = state_] {
            std::lock_guard lock(state->mutex);
            state->threads.insert(std::this_thread::get_id());
        };
        connection->start({.received =
                               [weak, note](std::span<const std::uint8_t> bytes) {
                                   note();
                                   if (auto strong = weak.lock()) strong->write(Bytes(bytes.begin(), bytes.end()), note);
                               },
                           .peerFinished =
                               [weak, note] {
                                   note();
                                   if (auto strong = weak.lock()) strong->closeAfterWrites(1s);
                               },
                           .closed =
                               [state = state_, note] {
                                   note();
                                   std::lock_guard lock(state->mutex);
                                   state->closed = true;
                                   state->changed.notify_all();
                               }});
        connection->perform(note);
    }
    // The threads seen once the connection has closed; nothing when it did not close.
    std::optional<std::set<std::thread::id>> threadsOnceClosed() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, 10s, [&] { return state_->closed; })) return std::nullopt;
        return state_->threads;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::thread::id> threads;
        bool closed = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(TcpConnectionTest, EachConnectionStaysOnOneThreadAndConnectionsSideBySideGetTheirOwn) {
    auto [first, firstConnection] = connect();
    auto [second, secondConnection] = connect();
    ASSERT_TRUE(firstConnection && secondConnection);
    ThreadsSeen firstThreads;
    ThreadsSeen secondThreads;
    firstThreads.start(firstConnection);
    secondThreads.start(secondConnection);
    for (int round = 0; round < 5; ++round) {
        first->send("a");
        second->send("b");
        EXPECT_EQ(first->receive(10s, 1), "a");
        EXPECT_EQ(second->receive(10s, 1), "b");
    }
    first->finishSending();
    second->finishSending();
    EXPECT_EQ(first->receiveUntilClosed(), "");
    EXPECT_EQ(second->receiveUntilClosed(), "");

    const auto firstSeen = firstThreads.threadsOnceClosed();
    const auto secondSeen = secondThreads.threadsOnceClosed();
    ASSERT_TRUE(firstSeen && secondSeen);
    ASSERT_EQ(firstSeen->size(), 1U);
    ASSERT_EQ(secondSeen->size(), 1U);
    EXPECT_NE(*firstSeen->begin(), *secondSeen->begin());
}

// Whether `holds` comes true within ten seconds.
template <typename Condition>
bool eventually(Condition holds) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The thread a connection's work runs on.
std::optional<std::thread::id> threadOf(const std::shared_ptr<TcpConnection>& connection) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    connection->perform([ran] { ran->set_value(std::this_thread::get_id()); });
    auto thread = ran->get_future();
    if (thread.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return thread.get();
}

// The socket loop whose thread runs a connection's work.
tcp::IoLoop* loopOf(const std::shared_ptr<TcpConnection>& connection) {
    const auto thread = threadOf(connection);
    if (!thread) return nullptr;
    for (auto* loop : tcp::IoLoop::all()) {
        auto ran = std::make_shared<std::promise<std::thread::id>>();
        asio::post(loop->context(), [ran] { ran->set_value(std::this_thread::get_id()); });
        auto loopThread = ran->get_future();
        if (loopThread.wait_for(10s) == std::future_status::ready && loopThread.get() == *thread) return loop;
    }
    return nullptr;
}

TEST_F(TcpConnectionTest, AClientAfterAnotherThatWasAnsweredStaysOnTheSameThread) {
    // The first connection has answered and ended its side, but its peer has not closed yet (it often has not when
    // the next accept comes): the next connection is no reason to hand work to another thread.
    ASSERT_TRUE(eventually([] { return tcp::IoLoop::connectionsEverywhere() == 0; }));
    auto [answered, answeredConnection] = connect();
    ASSERT_TRUE(answeredConnection);
    answeredConnection->start({.received = {}, .peerFinished = {}, .closed = {}});
    answeredConnection->write(bytesFromString("answer"));
    answeredConnection->closeAfterWrites(10s);
    EXPECT_EQ(answered->receiveUntilClosed(), "answer");

    auto [next, nextConnection] = connect();
    ASSERT_TRUE(nextConnection);
    const auto answeredThread = threadOf(answeredConnection);
    const auto nextThread = threadOf(nextConnection);
    ASSERT_TRUE(answeredThread && nextThread);
    EXPECT_EQ(*answeredThread, *nextThread);
}

TEST_F(TcpConnectionTest, ALoopHandsOnWhatItAcceptsWhileServingAndKeepsItOnceItsConnectionHasAnswered) {
    // While its connection is being served, what the loop accepts next goes to a loop that serves none; once the
    // connection has answered and ended its side (its peer often has not closed yet when the next accept comes),
    // the next connection is no reason to hand work to another thread.
    auto [answered, answeredConnection] = connect();
    ASSERT_TRUE(answeredConnection);
    answeredConnection->start({.received = {}, .peerFinished = {}, .closed = {}});
    auto* const loop = loopOf(answeredConnection);
    ASSERT_NE(loop, nullptr);
    EXPECT_NE(&loop->whereToServeAccepted(), loop);

    answeredConnection->write(bytesFromString("answer"));
    answeredConnection->closeAfterWrites(10s);
    EXPECT_EQ(answered->receiveUntilClosed(), "answer");
    EXPECT_EQ(&loop->whereToServeAccepted(), loop);
}

TEST(TcpAcceptTest, EveryConnectionMeetsTheAcceptHandlerOnItsOwnStrand) {
    // The connections stay open, so the loops that accept them are serving and hand some of them on.
    std::vector<LoopbackClient> clients;
    std::mutex mutex;
    std::vector<bool> onStrand;
    std::vector<std::shared_ptr<TcpConnection>> connections;
    auto listened = TcpListener::listen(0, [&](std::shared_ptr<TcpConnection> connection) {
        std::lock_guard lock(mutex);
        onStrand.push_back(connection->isOnStrand());
        connections.push_back(std::move(connection));
    });
    ASSERT_TRUE(listened);
    const auto sideBySide = listened.value();
    constexpr std::size_t kClients = 8;
    for (std::size_t index = 0; index < kClients; ++index) {
        auto client = LoopbackClient::connect(index % 2 ? AF_INET6 : AF_INET, sideBySide->port());
        ASSERT_TRUE(client);
        clients.push_back(std::move(*client));
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (onStrand.size() == kClients) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    sideBySide->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(onStrand, std::vector<bool>(kClients, true));
}

// Echoes every connection the listener accepts (and keeps them).
class EchoListener {
public:
    EchoListener() {
        auto listened = TcpListener::listen(0, [this](std::shared_ptr<TcpConnection> connection) {
            Echo echo;
            echo.start(connection);
            std::lock_guard lock(mutex_);
            connections_.push_back(std::move(connection));
        });
        if (listened) listener = listened.value();
    }
    // A client that is answered and sees its connection closed after it ends its side.
    bool served(int family = AF_INET) const {
        auto client = LoopbackClient::connect(family, listener->port());
        if (!client) return false;
        client->send("ping");
        client->finishSending();
        return client->receiveUntilClosed() == "ping";
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<TcpConnection>> connections_;

public:
    std::shared_ptr<TcpListener> listener;  // the first to go, before what its handler touches
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A connection's descriptor is closed once whichever way it was served: at its first read (started by the accept
// handler, it is never registered with its loop when the request is there by then), after waiting to read, or after
// waiting to write an answer larger than the socket takes at once.
TEST(TcpConnectionClosingTest, EveryConnectionClosesItsDescriptorWhetherItWaitedOrNot) {
    EchoListener echo;
    ASSERT_TRUE(echo.listener);
    const auto before = openDescriptors();
    const struct {
        const char* name;
        std::chrono::milliseconds pauseBeforeSending;
        std::size_t requestSize;
    } cases[] = {
        {"served at its first read", 0ms, 4},
        {"waits to read", 50ms, 4},
        {"waits to write", 0ms, 4 * 1024 * 1024},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto client = LoopbackClient::connect(AF_INET, echo.listener->port());
        ASSERT_TRUE(client);
        std::this_thread::sleep_for(each.pauseBeforeSending);  // accepted and started before the request comes
        const std::string request(each.requestSize, 'r');
        client->send(request);
        client->finishSending();
        EXPECT_EQ(client->receiveUntilClosed(), request);
        EXPECT_FALSE(client->wasReset());
    }
    // Earlier tests' connections may still be closing meanwhile: none is added.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; })) << openDescriptors() << " against " << before;
}

TEST(TcpAcceptArmingTest, OneLoopAcceptsAtRestAndUnderOneClientAtATime) {
    // One loop woken per connection: no other loop has the listening sockets registered.
    ASSERT_TRUE(eventually([] { return tcp::IoLoop::connectionsEverywhere() == 0; }));
    EchoListener echo;
    ASSERT_TRUE(echo.listener);
    EXPECT_EQ(tcp::loopsAccepting(*echo.listener), 1U);
    for (int client = 0; client < 20; ++client) {
        ASSERT_TRUE(echo.served(client % 2 ? AF_INET6 : AF_INET)) << client;
        EXPECT_EQ(tcp::loopsAccepting(*echo.listener), 1U) << client;
    }
}

TEST(TcpAcceptArmingTest, OverlappingConnectionsArmEveryLoopUntilNoneIsServed) {
    EchoListener echo;
    ASSERT_TRUE(echo.listener);
    const auto loops = tcp::IoLoop::all().size();
    // Rounds of clients side by side that end together, racing the others' disarming against new armings: after
    // each round the loops fall back to one acceptor, and the port is still served.
    for (int round = 0; round < 10; ++round) {
        std::vector<LoopbackClient> held;
        for (int index = 0; index < 3; ++index) {
            auto client = LoopbackClient::connect(AF_INET, echo.listener->port());
            ASSERT_TRUE(client);
            client->send("x");
            ASSERT_EQ(client->receive(10s, 1), "x");  // accepted and being served
            held.push_back(std::move(*client));
        }
        EXPECT_TRUE(eventually([&] { return tcp::loopsAccepting(*echo.listener) == loops; })) << round;
        std::vector<std::thread> sideBySide;
        std::atomic<int> served{0};
        for (int index = 0; index < 8; ++index) {
            sideBySide.emplace_back([&, index] {
                if (echo.served(index % 2 ? AF_INET6 : AF_INET)) ++served;
            });
        }
        for (auto& client : held) client.finishSending();
        for (auto& client : held) EXPECT_EQ(client.receiveUntilClosed(), "");
        for (auto& thread : sideBySide) thread.join();
        EXPECT_EQ(served, 8) << round;
        EXPECT_TRUE(eventually([&] { return tcp::loopsAccepting(*echo.listener) == 1; })) << round;
        EXPECT_TRUE(echo.served()) << round;
    }
}

// Connections that are answered and end their side at once, but come faster than one loop serves them, are served
// by more than one loop: here they queue up while the first loop is held.
TEST(TcpAcceptArmingTest, ConnectionsQueuedFasterThanOneLoopServesThemAreServedSideBySide) {
    std::mutex mutex;
    std::set<std::thread::id> servingThreads;
    std::vector<std::shared_ptr<TcpConnection>> connections;
    auto listened = TcpListener::listen(0, [&](std::shared_ptr<TcpConnection> connection) {
        connection->start({});
        connection->write(bytesFromString("answer"));
        connection->closeAfterWrites(10s);
        std::lock_guard lock(mutex);
        servingThreads.insert(std::this_thread::get_id());
        connections.push_back(std::move(connection));
    });
    ASSERT_TRUE(listened);
    const auto listener = listened.value();
    auto first = LoopbackClient::connect(AF_INET, listener->port());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->receiveUntilClosed(), "answer");
    std::shared_ptr<TcpConnection> firstConnection;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(connections.size(), 1U);
        firstConnection = connections.front();
    }
    // The first loop is held while the clients connect: their connections wait in the listener's queue.
    std::promise<void> holding;
    firstConnection->perform([&holding] {
        holding.set_value();
        std::this_thread::sleep_for(200ms);
    });
    holding.get_future().wait();
    std::vector<LoopbackClient> clients;
    for (int index = 0; index < 8; ++index) {
        auto client = LoopbackClient::connect(AF_INET, listener->port());
        ASSERT_TRUE(client);
        clients.push_back(std::move(*client));
    }
    for (auto& client : clients) EXPECT_EQ(client.receiveUntilClosed(), "answer");
    listener->stop();
    std::lock_guard lock(mutex);
    EXPECT_GT(servingThreads.size(), 1U);
}

TEST(TcpConnectionClosingTest, AHandlerMayLetGoOfTheLastReferenceToItsConnection) {
    // The handler holds the only reference to its connection and lets go of it: the connection closes under the
    // handler, whose own closure, and what it captured, must outlive that.
    std::promise<std::shared_ptr<TcpConnection>> acceptedConnection;
    auto listened = TcpListener::listen(0, [&](std::shared_ptr<TcpConnection> connection) {
        acceptedConnection.set_value(std::move(connection));
    });
    ASSERT_TRUE(listened);
    const auto listener = listened.value();
    auto client = LoopbackClient::connect(AF_INET, listener->port());
    ASSERT_TRUE(client);
    auto accepted = acceptedConnection.get_future();
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    auto owner = std::make_shared<std::shared_ptr<TcpConnection>>(accepted.get());
    std::promise<int> handled;
    (*owner)->start({.received = [owner, count = std::make_shared<int>(0), &handled](std::span<const std::uint8_t>) {
        owner->reset();
        handled.set_value(++*count);
    }, .peerFinished = {}, .closed = {}});
    owner.reset();
    client->send("x");
    auto answered = handled.get_future();
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answered.get(), 1);
    listener->stop();
}

// Started in the accept handler or from another thread: no event runs inside start(), no write's completion inside
// write(), and the connection's own steps come in order (the request, its answer's completion, the close).
TEST(TcpConnectionEventTest, NoEventRunsInsideTheCallThatAskedForIt) {
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> seen;
        bool inStart = false;  // strand only, like inWrite
        bool inWrite = false;
        void note(std::string what) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(what));
            changed.notify_all();
        }
        bool waitFor(std::size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 10s, [&] { return seen.size() >= count; });
        }
    };
    for (const bool startedOnAccept : {true, false}) {
        SCOPED_TRACE(startedOnAccept ? "started by the accept handler" : "started from another thread");
        const auto calls = std::make_shared<Calls>();
        const auto start = [calls](const std::shared_ptr<TcpConnection>& connection) {
            std::weak_ptr<TcpConnection> weak = connection;
            const bool onStrand = connection->isOnStrand();
            if (onStrand) calls->inStart = true;
            connection->start(
                {.received =
                     [calls, weak](std::span<const std::uint8_t>) {
                         calls->note(calls->inStart ? "received inside start" : "received");
                         const auto strong = weak.lock();
                         if (!strong) return;
                         calls->inWrite = true;
                         strong->write(bytesFromString("answer"), [calls] {
                             calls->note(calls->inWrite ? "written inside write" : "written");
                         });
                         calls->inWrite = false;
                         strong->closeAfterWrites(1s);
                     },
                 .peerFinished = {},
                 .closed = [calls] { calls->note("closed"); }});
            if (onStrand) calls->inStart = false;
        };
        std::promise<std::shared_ptr<TcpConnection>> acceptedConnection;
        auto listened = TcpListener::listen(0, [&](std::shared_ptr<TcpConnection> connection) {
            if (startedOnAccept) start(connection);
            acceptedConnection.set_value(std::move(connection));
        });
        ASSERT_TRUE(listened);
        const auto listener = listened.value();
        auto client = LoopbackClient::connect(AF_INET, listener->port());
        ASSERT_TRUE(client);
        client->send("request");
        auto accepted = acceptedConnection.get_future();
        ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
        const auto connection = accepted.get();
        if (!startedOnAccept) start(connection);
        EXPECT_EQ(client->receive(10s, 6), "answer");
        client.reset();
        ASSERT_TRUE(calls->waitFor(3));
        std::lock_guard lock(calls->mutex);
        EXPECT_EQ(calls->seen, (std::vector<std::string>{"received", "written", "closed"}));
        listener->stop();
    }
}

// The accept handler lets go of the connection it was given: it closes there, its close reaches its handler, and
// nothing of it is used afterwards.
TEST(TcpConnectionEventTest, AnAcceptHandlerMayLetGoOfTheConnectionItIsGiven) {
    std::promise<void> closedPromise;
    auto listened = TcpListener::listen(0, [&](std::shared_ptr<TcpConnection> connection) {
        connection->start({.received = {}, .peerFinished = {}, .closed = [&] { closedPromise.set_value(); }});
    });
    ASSERT_TRUE(listened);
    const auto listener = listened.value();
    auto client = LoopbackClient::connect(AF_INET, listener->port());
    ASSERT_TRUE(client);
    client->send("request");
    ASSERT_EQ(closedPromise.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(client->receiveUntilClosed(), "");
    EXPECT_TRUE(client->closed());
    listener->stop();
}

TEST(TcpSocketLoopTest, StartsAgainAfterItsLastListenerAndConnectionHaveGone) {
    for (int round = 0; round < 3; ++round) {
        Accepted accepted;
        auto listened = TcpListener::listen(0, accepted.handler());
        ASSERT_TRUE(listened);
        const auto listener = listened.value();
        auto client = LoopbackClient::connect(AF_INET, listener->port());
        ASSERT_TRUE(client);
        auto connection = accepted.waitFor(0);
        ASSERT_TRUE(connection);
        Echo echo;
        echo.start(connection);
        client->send("round");
        EXPECT_EQ(client->receive(10s, 5), "round") << "round " << round;
        client->finishSending();
        EXPECT_TRUE(echo.waitClosed());
        listener->stop();
    }
}

}  // namespace
}  // namespace platform
