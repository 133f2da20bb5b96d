/*
 * Checks how a bundle finds resources in an ordered list of folders. Two tests build a Bundle over
 * temporary folders with small files and compare the path found; the last asks Bundle::main() for
 * its own folder list, with and without the environment variable.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Bundle.h"

namespace platform {
namespace {

using quarnel::testsupport::ScopedEnvironment;
using quarnel::testsupport::TemporaryDirectory;

void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

TEST(BundleTest, TheFirstFolderHoldingTheResourceWins) {
    TemporaryDirectory first("bundle-first");
    TemporaryDirectory second("bundle-second");
    touch(second.path() / "Velk.plist");
    touch(second.path() / "Other.plist");
    touch(first.path() / "Velk.plist");
    // The name matches "Folder" plus "plist" exactly, so only a check of the file kind can refuse
    // it.
    std::filesystem::create_directory(first.path() / "Folder.plist");
    const Bundle bundle({first.path(), second.path()});

    EXPECT_EQ(bundle.pathForResource("Velk", "plist"), first.path() / "Velk.plist");
    EXPECT_EQ(bundle.pathForResource("Other", "plist"), second.path() / "Other.plist");
    EXPECT_EQ(bundle.pathForResource("Missing", "plist"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("Folder", "plist"), std::nullopt) << "a folder is no resource";
    for (const auto* name : {"", ".", "..", "../Velk", "sub/Velk"}) {
        EXPECT_EQ(bundle.pathForResource(name, "plist"), std::nullopt) << name;
    }
    // The type is held to the same rule as the name: a slash in it gives no value, though
    // Velk.plist exists.
    EXPECT_EQ(bundle.pathForResource("Velk", "plist/.."), std::nullopt);
}

TEST(BundleTest, AResourceInASubFolderIsFoundInTheFirstFolderThatHoldsIt) {
    TemporaryDirectory first("bundle-first");
    TemporaryDirectory second("bundle-second");
    std::filesystem::create_directory(first.path() / "help");
    std::filesystem::create_directory(second.path() / "help");
    // The first folder has page.html only at its top, so a search that forgot the sub-folder would
    // answer this file.
    touch(first.path() / "page.html");
    touch(second.path() / "help" / "page.html");
    touch(first.path() / "help" / "other.html");
    touch(second.path() / "help" / "other.html");
    const Bundle bundle({first.path(), second.path()});

    EXPECT_EQ(bundle.pathForResource("page", "html", "help"), second.path() / "help" / "page.html")
        << "a resource at the top of a folder is not in its sub-folder";
    EXPECT_EQ(bundle.pathForResource("other", "html", "help"), first.path() / "help" / "other.html");
    // An empty name, "." and "help/.." all lead back to the top, where the first folder does hold
    // page.html. No value therefore shows that the directory name itself is refused.
    for (const auto* directory : {"", ".", "..", "help/..", "/help"}) {
        EXPECT_EQ(bundle.pathForResource("page", "html", directory), std::nullopt) << directory;
    }
}

TEST(BundleTest, TheEnvironmentFolderComesFirstThenTheExecutablesTheInstalledAndTheCheckoutFolders) {
    TemporaryDirectory fixtures("bundle-override");
    const ScopedEnvironment override(Bundle::kResourcesDirectoryVariable, fixtures.path().string());
    const auto folders = Bundle::main().resourceFolders();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], fixtures.path());
    // On Linux this link names the running program. For /a/bin/tests the expected data folder is
    // /a/share/quarnel.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(folders[1], executable.parent_path().parent_path() / "share" / "quarnel")
        << "the data folder beside the executable";
    EXPECT_EQ(folders[2].filename(), "quarnel");
    EXPECT_EQ(folders[2].parent_path().filename(), "share");
    EXPECT_EQ(folders[3].filename(), "Resources");

    // Without the variable its folder drops out of the list and the other three stay.
    const ScopedEnvironment unset(Bundle::kResourcesDirectoryVariable, std::nullopt);
    EXPECT_EQ(Bundle::main().resourceFolders().size(), 3u);
}

}  // namespace
}  // namespace platform
