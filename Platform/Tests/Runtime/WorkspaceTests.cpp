#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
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

TEST(WorkspaceTest, TheInstalledOpenerReplacesXdgOpenUntilItIsRemoved) {
    std::vector<std::string> opened;
    const auto previous = Workspace::setOpener([&](const Url& url) {
        opened.push_back(url.string());
        return false;
    });
    EXPECT_FALSE(Workspace::openURL(*Url::parse("https://org.example/x")));
    EXPECT_EQ(opened, std::vector<std::string>{"https://org.example/x"});
    Workspace::setOpener(previous);

    const FakeXdgOpen opener(0);
    const ScopedEnvironment path("PATH", opener.path() + ":/usr/bin:/bin");
    EXPECT_TRUE(Workspace::openURL(*Url::parse("https://org.example/y")));
    EXPECT_EQ(opened.size(), 1u);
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
