#pragma once

// Test support: the folders the code under test keeps its state in, moved into a private temporary folder for
// the life of an object, so a test never reads or writes the real home. Header-only; used by test binaries only.

#include <filesystem>
#include <optional>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel::testsupport {

// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and QUARNEL_MANAGED_PREFERENCES_DIR point at folders of their
// own in a fresh temporary folder. The runtime folder exists with mode 0700, as a login session provides it;
// the others are left for the code under test to make, as it must on a first start.
class PrivateXdgHome {
public:
    PrivateXdgHome() : PrivateXdgHome(std::nullopt) {}
    // The same folders under a folder that exists already (a home that a test script laid out, and in which it runs
    // other programs too), which is left in place at the end; a fresh temporary folder when none is given.
    explicit PrivateXdgHome(const std::optional<std::filesystem::path>& existingFolder)
        : temporary_(existingFolder ? std::nullopt : std::make_optional<TemporaryDirectory>("quarnel-home")),
          folder_(existingFolder ? *existingFolder : temporary_->path()),
          configHome_("XDG_CONFIG_HOME", configHome().string()),
          dataHome_("XDG_DATA_HOME", dataHome().string()),
          runtimeDirectory_("XDG_RUNTIME_DIR", runtimeDirectory().string()),
          managedPreferences_("QUARNEL_MANAGED_PREFERENCES_DIR", managedPreferences().string()) {
        std::filesystem::create_directory(runtimeDirectory());
        std::filesystem::permissions(runtimeDirectory(), std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path configHome() const { return folder_ / "config"; }
    std::filesystem::path dataHome() const { return folder_ / "data"; }
    std::filesystem::path runtimeDirectory() const { return folder_ / "runtime"; }
    std::filesystem::path managedPreferences() const { return folder_ / "managed"; }

private:
    std::optional<TemporaryDirectory> temporary_;
    std::filesystem::path folder_;
    ScopedEnvironment configHome_;
    ScopedEnvironment dataHome_;
    ScopedEnvironment runtimeDirectory_;
    ScopedEnvironment managedPreferences_;
};

}  // namespace quarnel::testsupport
