/*
 * Checks how an operating system release is read from the distribution files under etc. Each table
 * row is written out as files in a temporary root, the lookup is pointed at that root instead of
 * the machine's own files, and its optional result is compared with the expected version.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/ProcessInfo.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

TEST(ProcessInfoTest, ReleaseFromTheDistributionsFiles) {
    struct Case {
        std::string name;
        std::optional<std::string> debianVersion;
        std::optional<std::string> osRelease;
        std::optional<OperatingSystemVersion> expected;
    };
    // A number in debian_version beats VERSION_ID, so 12.8 wins over 12, while a codename such as
    // trixie/sid falls back to VERSION_ID. Numbers not given count as 0.
    const std::vector<Case> cases = {
        {"debian point release", "12.8\n", "VERSION_ID=\"12\"\n", OperatingSystemVersion{12, 8, 0}},
        {"three numbers", "11.11.2\n", std::nullopt, OperatingSystemVersion{11, 11, 2}},
        {"testing names no number", "trixie/sid\n", "NAME=\"Debian\"\nVERSION_ID=\"13\"\n",
         OperatingSystemVersion{13, 0, 0}},
        {"another distribution", std::nullopt, "NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", OperatingSystemVersion{22, 4, 0}},
        {"unquoted", std::nullopt, "VERSION_ID=39\n", OperatingSystemVersion{39, 0, 0}},
        {"no version id", std::nullopt, "NAME=Arch\nBUILD_ID=rolling\n", std::nullopt},
        {"malformed", std::nullopt, "VERSION_ID=\"12.\"\n", std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TemporaryDirectory root;
        std::filesystem::create_directories(root.path() / "etc");
        // An unset optional leaves the file absent, which is not the same input as an empty file.
        if (c.debianVersion) writeTextFile(root.path() / "etc/debian_version", *c.debianVersion);
        if (c.osRelease) writeTextFile(root.path() / "etc/os-release", *c.osRelease);
        EXPECT_EQ(ProcessInfo::operatingSystemVersion(root.path()), c.expected) << c.name;
    }
    EXPECT_EQ((OperatingSystemVersion{12, 8, 0}).string(), "12.8.0");
}

}  // namespace
}  // namespace platform
