#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Dispatch.h"
#include "Platform/Workspace.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

// An xdg-open of our own on PATH: it writes its arguments, one per line, to a file and exits with the status the
// test chose. It also prints, to show that nothing reaches the test's standard output.
class FakeXdgOpen {
public:
    explicit FakeXdgOpen(int exitStatus, const std::string& before = "") {
        const auto script = folder_.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n" << before << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                              << arguments().string() << "'; done\necho opened\nexit " << exitStatus << "\n";
        ::chmod(script.c_str(), 0700);
    }
    std::filesystem::path arguments() const { return folder_.path() / "arguments"; }
    std::string recorded() const {
        std::ifstream in(arguments());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path() const { return folder_.path().string(); }

private:
    TemporaryDirectory folder_;
};

TEST(WorkspaceTest, XdgOpenGetsTheURLAsItsOneArgumentWithoutAShell) {
    const FakeXdgOpen opener(0);
    const ScopedEnvironment path("PATH", opener.path() + ":/usr/bin:/bin");
    const auto parsed = Url::parse("https://org.example/authorize?a=$(touch%20x);b='c'&d=$HOME");
    ASSERT_TRUE(parsed);
    const Url& url = *parsed;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(Workspace::openWithXdgOpen(url));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(opener.recorded(), url.string() + "\n");
}

TEST(WorkspaceTest, AFailingOrMissingXdgOpenIsReported) {
    const FakeXdgOpen failing(3);
    {
        const ScopedEnvironment path("PATH", failing.path() + ":/usr/bin:/bin");
        EXPECT_FALSE(Workspace::openWithXdgOpen(*Url::parse("https://org.example/")));
    }
    const TemporaryDirectory empty;
    const ScopedEnvironment path("PATH", empty.path().string());
    EXPECT_FALSE(Workspace::openWithXdgOpen(*Url::parse("https://org.example/")));
}

TEST(WorkspaceTest, AnXdgOpenThatStaysCountsAsOpenedOnceThePatienceRunsOut) {
    const FakeXdgOpen staying(3, "sleep 1\n");
    const ScopedEnvironment path("PATH", staying.path() + ":/usr/bin:/bin");
    EXPECT_TRUE(Workspace::openWithXdgOpen(*Url::parse("https://org.example/"), std::chrono::milliseconds(50)));
    EXPECT_FALSE(Workspace::openWithXdgOpen(*Url::parse("https://org.example/"), std::chrono::seconds(20)));
}

// The main queue is a run loop of the test's own; the outcomes of open() come back there.
class WorkspaceOpenTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::setExecutor(runLoop_); }
    void TearDown() override {
        runLoop_->runPending();
        MainQueue::setExecutor(nullptr);
    }

    // Opens the URL and runs the main queue until its outcome has come back (bounded); every outcome it got.
    std::vector<bool> openAndWait(const std::string& address, Workspace::Opener opener = {}) {
        std::vector<bool> outcomes;
        Workspace::open(*Url::parse(address), std::move(opener), [&](bool opened) {
            EXPECT_TRUE(MainQueue::isMainThread());
            outcomes.push_back(opened);
        });
        EXPECT_TRUE(runLoop_->runUntil([&] { return !outcomes.empty(); }, std::chrono::seconds(20)));
        runLoop_->runPending();
        return outcomes;
    }

    std::shared_ptr<RunLoopExecutor> runLoop_ = std::make_shared<RunLoopExecutor>();
};

TEST_F(WorkspaceOpenTest, TheInstalledOpenerReplacesXdgOpenUntilItIsRemoved) {
    std::mutex mutex;
    std::vector<std::string> opened;
    const auto previous = Workspace::setOpener([&](const Url& url) {
        std::lock_guard hold(mutex);
        opened.push_back(url.string());
        return false;
    });
    EXPECT_EQ(openAndWait("https://org.example/x"), std::vector<bool>{false});
    Workspace::setOpener(previous);
    {
        std::lock_guard hold(mutex);
        EXPECT_EQ(opened, std::vector<std::string>{"https://org.example/x"});
    }

    const FakeXdgOpen opener(0);
    const ScopedEnvironment path("PATH", opener.path() + ":/usr/bin:/bin");
    EXPECT_EQ(openAndWait("https://org.example/y"), std::vector<bool>{true});
    EXPECT_EQ(opener.recorded(), "https://org.example/y\n");
    std::lock_guard hold(mutex);
    EXPECT_EQ(opened.size(), 1u);
}

// A handler that takes its time (a browser starting) holds nobody up: open() returns while it still runs, on a
// thread that is not the main one, and its answer comes back once on the main queue.
TEST_F(WorkspaceOpenTest, OpenReturnsAtOnceAndTheOutcomeComesBackOnceOnTheMainQueue) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> openerOnMainThread{true};
    std::vector<bool> outcomes;
    Workspace::open(
        *Url::parse("https://org.example/slow"),
        [&, released](const Url&) {
            openerOnMainThread = MainQueue::isMainThread();
            return released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        },
        [&](bool opened) { outcomes.push_back(opened); });
    // Had open() waited for the handler, it would have come back only after the handler's 20 s, and false.
    release.set_value();
    ASSERT_TRUE(runLoop_->runUntil([&] { return !outcomes.empty(); }, std::chrono::seconds(20)));
    runLoop_->runPending();
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_FALSE(openerOnMainThread.load());
}

TEST_F(WorkspaceOpenTest, AnOpenerThatThrowsCountsAsNotOpened) {
    EXPECT_EQ(openAndWait("https://org.example/", [](const Url&) -> bool { throw std::runtime_error("no desktop"); }),
              std::vector<bool>{false});
}

TEST(WorkspaceTest, OnlyHttpsAndLoopbackHttpAreSafeTargets) {
    for (const char* allowed : {"https://org.example/", "http://localhost:1/", "http://127.3.4.5/", "http://[::1]/"}) {
        EXPECT_TRUE(isHttpsOrLoopbackHttp(*Url::parse(allowed))) << allowed;
    }
    for (const char* refused : {"http://org.example/", "http://localhost.org.example/", "ftp://localhost/",
                                "http://128.0.0.1/", "smb://org.example/"}) {
        EXPECT_FALSE(isHttpsOrLoopbackHttp(*Url::parse(refused))) << refused;
    }
}

}  // namespace
}  // namespace platform
