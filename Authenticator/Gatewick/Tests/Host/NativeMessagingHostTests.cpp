/*
 * Runs the complete host over real pipes, with the test playing the browser at both ends. A test
 * writes frames to the input, run() blocks until the host stops and then collects the answers, and
 * the test compares them, mostly by id. The test's thread serves as the main loop while handlers
 * run on the host's request queue, so whatever handlers record is guarded or atomic. Since the
 * host runs until its input ends or breaks, the input must be closed beforehand, by a handler or
 * by another thread. The last test uses a child process to check what reaches standard output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Gatewick/NativeMessagingHost.h"
#include "Authenticator/Gatewick/OutputGuard.h"
#include "Authenticator/Gatewick/Tests/Host/HostTestSupport.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using Json = platform::json::Json;
using testing::Pipe;
using testing::readAllFrames;

// The smallest request that decodes, as bare JSON; the length prefix is added by writeFrame or
// encodeFrame. Taking the id as JSON allows both strings and numbers.
std::string requestFrame(const Json& id) {
    return platform::json::write(Json{{"id", id}, {"url", "https://org.example.test/sso"}, {"headers", Json::array()}});
}

// Runs a host over two pipes on this thread, which is the main thread meanwhile.
class HostTest : public ::testing::Test {
protected:
    // Work sent to the main queue now lands in the loop that run() drives on this thread.
    void SetUp() override { platform::MainQueue::setExecutor(mainLoop_); }
    // Detaches the loop again, so that work of a later test cannot land in the loop of a finished
    // one.
    void TearDown() override { platform::MainQueue::setExecutor(nullptr); }

    // The host's exit status; its answer frames by id afterwards in frames_.
    int run(NativeMessagingHost::RequestHandler handler, std::chrono::milliseconds grace = 30s) {
        // The settings are taken from the fixture's fields at this point, so a test sets
        // readAhead_ and prepareRequests_ before calling run().
        NativeMessagingHost::Settings settings;
        settings.grace = grace;
        settings.readAhead = readAhead_;
        settings.prepareRequests = prepareRequests_;
        // Kept in a member so that handlers can ask host_ whether the input has ended while run()
        // is still going.
        host_ = std::make_unique<NativeMessagingHost>(input_.readEnd(), output_.writeEnd(), "chrome-extension://x/",
                                                      std::move(handler), log_, std::move(settings));
        const int status = host_->run(*mainLoop_);
        // Must come before the reading below, which goes on until end of input and would block
        // while a write end is open. Answers wait in the pipe until then, so all those of one run
        // have to fit in it.
        output_.closeWriteEnd();
        for (auto& frame : readAllFrames(output_.readEnd())) answers_.push_back(std::move(frame));
        return status;
    }

    std::map<std::string, std::vector<Json>> answersById() const {
        std::map<std::string, std::vector<Json>> byId;
        // Keyed by the id's JSON text: the string "first" is found under "\"first\"", the number 2
        // under "2" and a missing id under "null".
        for (const auto& frame : answers_) byId[frame["id"].dump()].push_back(frame);
        return byId;
    }

    // Static, so it can also be passed directly as a handler.
    static void answerHeaders(const std::shared_ptr<BrowserAuthorizationRequest>& request) {
        request->completeWithHTTPAuthorizationHeaders({{"challengeResponse", "for-" + request->id().dump()}});
    }

    std::shared_ptr<platform::RunLoopExecutor> mainLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // The pipes are declared before host_, so the host is destroyed first, while its descriptors
    // are still open.
    Pipe input_;
    Pipe output_;
    std::size_t readAhead_ = NativeMessagingHost::Settings{}.readAhead;
    // Left empty, there is nothing to prepare.
    std::function<void()> prepareRequests_;
    std::unique_ptr<NativeMessagingHost> host_;
    std::vector<Json> answers_;
};

TEST_F(HostTest, RequestsInOneStreamAreAnsweredWithTheirIdsAndAFrameThatIsNoRequestIsDeclined) {
    input_.writeFrame(requestFrame("first"));
    input_.writeFrame("[1,2]");
    input_.writeFrame(R"({"id":9,"url":"not a url","headers":[]})");
    input_.writeFrame(requestFrame(2));
    // Closed before the host starts: the four small frames fit in the pipe, and the end behind
    // them is what lets run() return.
    input_.closeWriteEnd();
    std::vector<std::string> handled;
    std::mutex mutex;
    const int status = run([&](std::shared_ptr<BrowserAuthorizationRequest> request) {
        {
            std::lock_guard guard(mutex);
            handled.push_back(request->id().dump());
        }
        EXPECT_EQ(request->callerBundleIdentifier(), "chrome-extension://x/");
        answerHeaders(request);
    });

    EXPECT_EQ(status, 0);
    // The two frames that are no request do not reach the handler; the host declines them itself.
    EXPECT_EQ(handled, (std::vector<std::string>{"\"first\"", "2"})) << "one at a time, in order";
    const auto byId = answersById();
    ASSERT_EQ(answers_.size(), 4u);
    EXPECT_EQ(byId.at("\"first\"").at(0)["headers"]["challengeResponse"], "for-\"first\"");
    EXPECT_EQ(byId.at("2").at(0)["headers"]["challengeResponse"], "for-2");
    // The array has no id to echo, so its decline carries null, whereas the frame with the bad URL
    // still gets its 9 back.
    EXPECT_EQ(byId.at("null").at(0)["answer"], "decline");
    EXPECT_EQ(byId.at("9").at(0)["answer"], "decline");
}

// What the handler makes once is made on the request queue as the host starts, before the first request runs there.
TEST_F(HostTest, ThePreparationRunsOnceOnTheRequestQueueBeforeTheFirstRequest) {
    input_.writeFrame(requestFrame(1));
    input_.writeFrame(requestFrame(2));
    input_.closeWriteEnd();
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    // Adds to both lists under one lock, so threads[i] is the thread on which events[i] happened.
    const auto record = [&](std::string event) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
    };
    prepareRequests_ = [&] { record("prepared"); };
    const int status = run([&](std::shared_ptr<BrowserAuthorizationRequest> request) {
        record("request " + request->id().dump());
        answerHeaders(request);
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"prepared", "request 1", "request 2"}));
    ASSERT_EQ(threads.size(), 3u);
    // run() occupied this thread as the main loop, so the preparation must have run on another
    // one.
    EXPECT_NE(threads[0], std::this_thread::get_id()) << "not on the main thread";
    EXPECT_EQ(threads[0], threads[1]) << "on the request queue's thread";
    EXPECT_EQ(answers_.size(), 2u);
}

TEST_F(HostTest, AtTheEndOfInputRequestsInFlightGetTheGraceThenADeclineAndNoRequestStartsAfter) {
    // All three are in the pipe before the host starts, so the end of input comes while "late" is
    // being handled and the other two are waiting.
    for (const char* id : {"late", "held", "queued"}) input_.writeFrame(requestFrame(id));
    input_.closeWriteEnd();
    // The handlers run on the host's threads: what they record is guarded, and the held one is waited for.
    std::mutex recorded;
    std::shared_ptr<BrowserAuthorizationRequest> held;
    std::vector<std::string> started;
    std::atomic<bool> heldHandlerReturned{false};
    const int status = run(
        [&](std::shared_ptr<BrowserAuthorizationRequest> request) {
            {
                const std::lock_guard lock(recorded);
                started.push_back(request->id().get<std::string>());
            }
            if (request->id() == "late") {
                // Still in flight when the input ends; answered right after, within the grace.
                while (!host_->hasInputEnded()) std::this_thread::yield();
                answerHeaders(request);
            } else {
                // Never answered by the handler, and "queued" waits behind it until the grace is over.
                {
                    // Keeps the request alive beyond its handler, so that the test can try to
                    // answer it after the host has stopped.
                    const std::lock_guard lock(recorded);
                    held = request;
                }
                while (!request->isAnswered()) std::this_thread::yield();
                // Tells the test that the handler has finished with the locals it captured by
                // reference, which must not go away before that.
                heldHandlerReturned = true;
            }
        },
        // Long enough that "late" is surely answered within it, however loaded the machine.
        3s);
    // Declined at exit, the held request's handler sees its answer and returns.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!heldHandlerReturned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const std::lock_guard lock(recorded);

    EXPECT_EQ(status, 0);
    // "queued" does not reach the handler, yet it is answered below: the host declines it along
    // with "held".
    EXPECT_EQ(started, (std::vector<std::string>{"late", "held"})) << "nothing starts once the grace is over";
    const auto byId = answersById();
    ASSERT_EQ(answers_.size(), 3u) << Json(answers_).dump();
    EXPECT_EQ(byId.at("\"late\"").at(0)["answer"], "headers");
    EXPECT_EQ(byId.at("\"held\"").at(0)["answer"], "decline");
    EXPECT_EQ(byId.at("\"queued\"").at(0)["answer"], "decline");
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->completeWithHTTPAuthorizationHeaders({})) << "declined at exit, so a late answer is refused";
}

TEST_F(HostTest, TheReaderStopsAtTheReadAheadUntilARequestIsAnswered) {
    // Two requests fill the read-ahead; the frame after them is read (and, being no request, declined) only once
    // the first has been answered, however long that takes.
    readAhead_ = 2;
    input_.writeFrame(requestFrame("first"));
    input_.writeFrame(requestFrame("second"));
    input_.writeFrame("[1,2]");
    const int status = run([&](std::shared_ptr<BrowserAuthorizationRequest> request) {
        if (request->id() == "first") {
            // Gives a reader that ignored the limit time to decline the third frame first, which
            // would put a null id at the front of answers_.
            std::this_thread::sleep_for(300ms);
            answerHeaders(request);
            return;
        }
        answerHeaders(request);
        // The input stays open until the second request. Closed earlier, the end would let the
        // reader go past the full read-ahead, as the next test shows, and the order checked here
        // would no longer hold.
        input_.closeWriteEnd();
    });

    EXPECT_EQ(status, 0);
    ASSERT_EQ(answers_.size(), 3u) << Json(answers_).dump();
    EXPECT_EQ(answers_[0]["id"], "first") << "the third frame waited for the first answer: " << Json(answers_).dump();
    EXPECT_EQ(answersById().at("null").at(0)["answer"], "decline");
}

TEST_F(HostTest, ABrowserThatHangsUpWhileTheReadAheadIsFullIsHeardAndTheGraceRuns) {
    readAhead_ = 1;
    input_.writeFrame(requestFrame("waits-for-the-end"));
    // With a read-ahead of 1 this frame lies beyond the limit while the first request is
    // unanswered, and the end of input lies behind it.
    input_.writeFrame(requestFrame("after"));
    input_.closeWriteEnd();
    std::atomic<bool> sawTheEnd{false};
    const int status = run([&](std::shared_ptr<BrowserAuthorizationRequest> request) {
        if (request->id() == "waits-for-the-end") {
            // Bounded, so a reader that misses the end makes the test fail and not hang.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!host_->hasInputEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            sawTheEnd = host_->hasInputEnded();
        }
        // Both requests are answered here within the 30 s grace, so neither should be declined by
        // the host.
        answerHeaders(request);
    });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sawTheEnd) << "the reader read past the full read-ahead once the browser had gone";
    EXPECT_EQ(answers_.size(), 2u) << Json(answers_).dump();
}

TEST_F(HostTest, FramesThatAreNoRequestAreAllDeclinedWithOneLineForTheFirstAndACountAtTheEnd) {
    // The declines take 31 or 34 bytes each with their prefix, about 16 KB in all. They stay in
    // the output pipe until the host stops, so a much larger count could fill it with nobody
    // reading.
    constexpr int kJunkFrames = 500;
    std::string stream;
    // Odd frames are arrays without an id; even ones have an id but an unusable URL. Both kinds go
    // into the same count.
    for (int i = 0; i < kJunkFrames; ++i) stream += encodeFrame(i % 2 ? "[1,2]" : R"({"id":7,"url":"not a url"})");
    // Written from a thread of its own: the stream is larger than the pipe holds.
    std::thread browser([&] {
        input_.writeBytes(stream);
        input_.closeWriteEnd();
    });
    const int status = run([](std::shared_ptr<BrowserAuthorizationRequest> request) { answerHeaders(request); });
    browser.join();

    EXPECT_EQ(status, 0);
    ASSERT_EQ(answers_.size(), static_cast<std::size_t>(kJunkFrames));
    for (const auto& answer : answers_) EXPECT_EQ(answer["answer"], "decline");
    std::vector<std::string> errors;
    // An entry may have no message; it then counts as an empty line, so the number of entries
    // stays true.
    for (const auto& entry : log_->entries(velk::logger::VelkLoggerLogLevel::error)) errors.push_back(entry.message.value_or(""));
    ASSERT_EQ(errors.size(), 2u);
    // rfind with position 0 tests for a prefix; what follows it is the reason for the first frame,
    // which is not pinned down here.
    EXPECT_EQ(errors[0].rfind("Declined a frame that is no request: ", 0), 0u) << errors[0];
    // The first of the 500 has its own line, which leaves 499 for the count.
    EXPECT_EQ(errors[1], "Declined 499 more frames that were no request");
}

TEST_F(HostTest, AnAnswerTooLargeForTheBrowserBecomesADecline) {
    input_.writeFrame(requestFrame("big"));
    input_.closeWriteEnd();
    EXPECT_EQ(run([](std::shared_ptr<BrowserAuthorizationRequest> request) {
                  // Base64 makes three bytes into four characters, so a body of 1 MiB becomes
                  // 1,398,104 characters and the frame cannot fit.
                  request->completeWithHTTPResponse({request->url(), 200, {}}, platform::Bytes(kMaximumFrameSize, 'b'));
              }),
              0);
    ASSERT_EQ(answers_.size(), 1u);
    // The handler's answer is replaced and not dropped, so the browser still hears about this id.
    EXPECT_EQ(answers_[0], Json({{"id", "big"}, {"answer", "decline"}}));
}

TEST_F(HostTest, ABrokenStreamStopsTheHostWithAFailureAfterAnsweringWhatCameBefore) {
    struct Case {
        const char* label;
        std::string tail;
    };
    // The first tail is a bare prefix, low byte first: 0x00100001 is 1,048,577, one more than 1
    // MiB. The second has the four prefix bytes and six bytes of the body.
    const std::vector<Case> cases = {
        {"a frame over 1 MiB", std::string("\x01\x00\x10\x00", 4)},
        {"a frame cut short", encodeFrame(requestFrame("cut")).substr(0, 10)},
    };
    for (const auto& c : cases) {
        // Fresh pipes for each case, since a closed input cannot be used again; the main loop is
        // shared by both runs.
        Pipe input;
        Pipe output;
        input.writeFrame(requestFrame("before"));
        input.writeBytes(c.tail);
        input.closeWriteEnd();
        NativeMessagingHost host(input.readEnd(), output.writeEnd(), "", answerHeaders, log_);
        // Status 1 tells a broken stream from a clean end, which gives 0.
        EXPECT_EQ(host.run(*mainLoop_), 1) << c.label;
        output.closeWriteEnd();
        const auto frames = readAllFrames(output.readEnd());
        // The request before the break is answered, but the broken tail gets no frame, not even a
        // decline.
        ASSERT_EQ(frames.size(), 1u) << c.label;
        EXPECT_EQ(frames[0]["id"], "before") << c.label;
    }
}

TEST(OutputGuardTests, StrayPrintsGoToStandardErrorAndOnlyFramesReachStandardOutput) {
    Pipe out;
    Pipe err;
    // Descriptors 1 and 2 belong to the whole process, so redirecting them here would also catch
    // the test runner's own output. The child has its own.
    testsupport::ChildProcess child([&] {
        ::dup2(out.writeEnd(), STDOUT_FILENO);
        ::dup2(err.writeEnd(), STDERR_FILENO);
        // From here the returned descriptor leads to the original output, while descriptor 1 leads
        // to standard error, so both C stdio and raw writes are diverted.
        const int frames = takeStandardOutputForFrames();
        std::fputs("stray line\n", stdout);
        // Needed because _exit does not flush stdio buffers; it also puts this line ahead of the
        // raw write.
        std::fflush(stdout);
        FrameWriter(frames).write({{"id", 1}, {"answer", "decline"}});
        (void)!::write(STDOUT_FILENO, "raw\n", 4);
        ::_exit(0);
    });
    EXPECT_EQ(child.waitUntil(std::chrono::steady_clock::now() + 10s), 0);
    // The test holds its own copies of the write ends, and the reading below would not see the end
    // of input while one is open.
    out.closeWriteEnd();
    err.closeWriteEnd();
    const auto frames = readAllFrames(out.readEnd());  // throws on any byte outside a frame
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Json({{"id", 1}, {"answer", "decline"}}));
    char buffer[64] = {};
    // One read is enough: the child has exited, so both short lines already lie in the pipe.
    const auto got = ::read(err.readEnd(), buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "stray line\nraw\n");
}

}  // namespace
}  // namespace quarnel
