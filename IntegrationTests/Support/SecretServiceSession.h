#pragma once

// Test support: a script run in a private session bus with a real Secret Service (gnome-keyring-daemon, unlocked
// with a test password), in a clean environment whose home is a temporary folder. Steps that need the bus run as
// worker processes of the test binary itself (Worker.h), which print "name=value" lines.
// Header-only; used by test binaries only.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "IntegrationTests/Support/Worker.h"

namespace quarnel::testsupport {

// The value of the first line "key=value" of the output; "<missing>" when there is none.
inline std::string valueAfter(const std::string& output, const std::string& key) {
    const auto start = output.find(key + "=");
    if (start == std::string::npos) return "<missing>";
    const auto end = output.find('\n', start);
    return output.substr(start + key.size() + 1, end - start - key.size() - 1);
}

// Runs script with sh inside dbus-run-session after starting the Secret Service; home holds "data" and "runtime"
// (made here). The environment is PATH, HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, BIN (this binary) and extra.
inline CommandResult runInSecretServiceSession(const std::filesystem::path& home, const std::string& script,
                                               std::vector<std::string> extra) {
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    writeTextFile(home / "session.sh",
                  "printf 'quarnel-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 10\n" +
                      script);
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "BIN=" + selfExecutablePath()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return runCommand({"/usr/bin/timeout", "120", "dbus-run-session", "--", "sh", (home / "session.sh").string()},
                      CommandOptions(ErrorOutput::merge)
                          .timingOutAfter(std::chrono::seconds(150))
                          .withEnvironmentOnly(environment));
}

}  // namespace quarnel::testsupport
