#pragma once

// Test support: a private folder for one test (or one suite), removed with everything in it at the end.
// Header-only; used by test binaries only.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quarnel::testsupport {

// A fresh folder under the system's temporary folder (TMPDIR), made with mkdtemp: its name cannot be guessed and
// only this user may enter it. Throws when it cannot be made, so a test never writes somewhere else instead.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string_view label = "quarnel-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        }
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace quarnel::testsupport
