/*
 * Checks where the platform code looks for its directories, who gets a group container, and how
 * files and folders are made, replaced and read. The fixture points HOME and XDG_DATA_HOME into a
 * temporary folder, so the paths derived from them land there, and single tests override further
 * variables for a while. Permissions are compared as exact mode bits through modeOf. Tests that
 * depend on the umask set it just around the call under test and put the old one back before
 * asserting, since it belongs to the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using namespace quarnel::testsupport;

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. If stat
// fails, the expectation reports the path and the zeroed struct gives mode 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PathsTests : public ::testing::Test {
protected:
    // Members are initialised in declaration order: root needs this folder, and the two variables
    // below need root.
    TemporaryDirectory rootFolder{"paths-tests"};
    const fs::path root = rootFolder.path();
    ScopedEnvironment home{"HOME", (root / "home").string()};
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (root / "data").string()};
};

TEST_F(PathsTests, baseDirectoriesFollowTheEnvironmentAndFallBackUnderHome) {
    struct Case {
        const char* variable;
        // No value means the variable is unset, which is a different case from one set to an empty
        // string.
        std::optional<std::string> value;
        fs::path (*read)();
        fs::path expected;
    };
    const fs::path homePath = root / "home";
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "/somewhere/config", platform::xdg::configHome, "/somewhere/config"},
        {"XDG_CONFIG_HOME", std::nullopt, platform::xdg::configHome, homePath / ".config"},
        {"XDG_CONFIG_HOME", "", platform::xdg::configHome, homePath / ".config"},
        // Relative values are not base directories and are ignored.
        {"XDG_CONFIG_HOME", "relative/config", platform::xdg::configHome, homePath / ".config"},
        {"XDG_DATA_HOME", "/somewhere/data", platform::xdg::dataHome, "/somewhere/data"},
        {"XDG_DATA_HOME", std::nullopt, platform::xdg::dataHome, homePath / ".local/share"},
        {"XDG_DATA_HOME", "./data", platform::xdg::dataHome, homePath / ".local/share"},
        {"XDG_RUNTIME_DIR", "/somewhere/run", platform::xdg::runtimeDir, "/somewhere/run"},
        {"XDG_RUNTIME_DIR", std::nullopt, platform::xdg::runtimeDir, "/run/user/" + std::to_string(::getuid())},
        {"QUARNEL_MANAGED_PREFERENCES_DIR", "/somewhere/managed", platform::managedPreferencesDirectory,
         "/somewhere/managed"},
        {"QUARNEL_MANAGED_PREFERENCES_DIR", std::nullopt, platform::managedPreferencesDirectory,
         "/etc/quarnel/managed"},
    };
    for (const auto& c : cases) {
        // Lives for one iteration. The unset case matters for XDG_DATA_HOME, because the fixture
        // has already given it a value that would hide the fallback.
        ScopedEnvironment variable(c.variable, c.value);
        EXPECT_EQ(c.read(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }

    ScopedEnvironment config("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(platform::quarnelConfigDirectory(), fs::path("/somewhere/config/quarnel"));
    // Expects the fixture's own data folder again, so the overrides from the loop must have ended
    // by now.
    EXPECT_EQ(platform::quarnelDataDirectory(), root / "data" / "quarnel");
}

TEST_F(PathsTests, containerOfAnEntitledGroupIsPrivateToTheUser) {
    const std::string group = platform::AppMetadata::applicationGroup();
    const fs::path expected = root / "data" / "quarnel" / group;

    const mode_t oldMask = ::umask(0);  // a permissive umask must not leak into the container's mode
    auto container = platform::AppGroup::containerUrl(group);
    ::umask(oldMask);
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(*container, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(modeOf(expected), 0700u);

    // A container left open by someone earlier is closed again.
    ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
    EXPECT_EQ(platform::AppGroup::containerUrl(group), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(PathsTests, groupsThisBuildIsNotEntitledToHaveNoContainer) {
    // The last two entries contain the entitled name but are paths: joined to the quarnel folder,
    // the first would land beside it and the second would resolve to the folder itself. A group
    // has to match as a whole.
    const std::string unentitled[] = {
        "",
        "K4R8T2M6QZ.group.someone.else",
        platform::AppMetadata::keychainAccessGroup(),  // a keychain group is not an application group
        "../" + platform::AppMetadata::applicationGroup(),
        platform::AppMetadata::applicationGroup() + "/..",
    };
    for (const auto& group : unentitled) {
        EXPECT_EQ(platform::AppGroup::containerUrl(group), std::nullopt) << group;
    }
    EXPECT_FALSE(fs::exists(root / "data" / "quarnel")) << "nothing may be made for a refused group";
}

TEST_F(PathsTests, createDirectoriesGivesNewFoldersExactlyTheModeAskedFor) {
    const fs::path nested = root / "a" / "b" / "c";
    // This mask strips all group and other bits, so a plain mkdir asked for 0750 would give 0700.
    // Getting 0750 shows that the mode does not depend on the umask.
    const mode_t oldMask = ::umask(077);
    const bool made =
        platform::createDirectories(nested, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ::umask(oldMask);
    ASSERT_TRUE(made);
    // The parents created on the way get the requested mode too, not just the last folder.
    for (const auto& folder : {root / "a", root / "a" / "b", nested}) EXPECT_EQ(modeOf(folder), 0750u) << folder;
    EXPECT_EQ(modeOf(root), 0700u) << "an existing folder keeps its mode";
    // A folder that already exists counts as success, so the call can be repeated.
    EXPECT_TRUE(platform::createDirectories(nested));

    // A file in the way is an error, not a folder.
    ASSERT_TRUE(platform::writeFileAtomically(root / "file", platform::bytesFromString("x")));
    EXPECT_FALSE(platform::createDirectories(root / "file"));
    EXPECT_FALSE(platform::createDirectories(root / "file" / "below"));
}

TEST_F(PathsTests, writeFileAtomicallyReplacesTheFileAndLeavesNothingBehind) {
    const fs::path file = root / "settings.plist";
    ASSERT_TRUE(platform::writeFileAtomically(file, platform::bytesFromString("first")));
    EXPECT_EQ(platform::readFile(file), platform::bytesFromString("first"));
    EXPECT_EQ(modeOf(file), 0600u);

    // Empty contents are a valid file, and the mode passed here replaces the 0600 that the default
    // gave above.
    ASSERT_TRUE(platform::writeFileAtomically(file, Bytes{}, fs::perms::owner_read));
    EXPECT_EQ(platform::readFile(file), Bytes{});
    EXPECT_EQ(modeOf(file), 0400u);

    Bytes binary(200000);
    // The cast wraps at 256, so index 37 gives 259 - 256 = 3. As 7 is odd, the pattern runs
    // through all 256 byte values, zero included, which would expose text handling or a cut at a
    // null byte.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
    // The file is now 0400, so an ordinary user could not open it for writing; the write has to
    // put a new file in its place.
    ASSERT_TRUE(platform::writeFileAtomically(file, binary));
    EXPECT_EQ(platform::readFile(file), binary);

    // Failures report false and leave no temporary file.
    EXPECT_FALSE(platform::writeFileAtomically(root / "missing" / "file", binary));
    ASSERT_TRUE(fs::create_directory(root / "folder"));
    // A folder already sits at the target path, so the contents cannot take its place.
    EXPECT_FALSE(platform::writeFileAtomically(root / "folder", binary));
    std::vector<std::string> names;
    // Lists everything in root, so a leftover temporary file under any name would fail the
    // comparison. Sorting is needed because directory iteration has no fixed order.
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "settings.plist"}));
}

TEST_F(PathsTests, readersSeeTheOldFileOrTheNewNeverAMix) {
    const fs::path file = root / "shared.bin";
    // The two contents differ in length and in every byte, so a mixed or shortened read equals
    // neither.
    const Bytes a(300000, 'a');
    const Bytes b(100000, 'b');
    // Written before the reader starts, so a missing file also counts as torn.
    ASSERT_TRUE(platform::writeFileAtomically(file, a));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    platform::DispatchGroup reader;
    reader.async(platform::DispatchQueue::global(), [&] {
        while (!stop.load()) {
            auto contents = platform::readFile(file);
            if (!contents || (*contents != a && *contents != b)) ++torn;
            ++reads;
        }
    });
    // Even rounds write b and odd ones a. As a is already in place, each of the 100 writes changes
    // the contents.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(platform::writeFileAtomically(file, i % 2 ? a : b));
    stop = true;
    ASSERT_TRUE(reader.wait(std::chrono::seconds(10)));
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(PathsTests, readFileAnswersNothingForWhatIsNotAReadableFile) {
    EXPECT_EQ(platform::readFile(root / "absent"), std::nullopt);
    EXPECT_EQ(platform::readFile(root), std::nullopt);
    // An empty file reads as empty bytes, not as no value, so callers can tell it from an absent
    // one.
    ASSERT_TRUE(platform::writeFileAtomically(root / "empty", Bytes{}));
    EXPECT_EQ(platform::readFile(root / "empty"), Bytes{});
}

}  // namespace
