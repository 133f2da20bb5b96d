#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// An operating-system release as three numbers.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    // "12.8.0"
    std::string string() const;
    bool operator==(const OperatingSystemVersion&) const = default;
};

// Facts about the running process and the system it runs on.
class ProcessInfo {
public:
    // The distribution's release, read under root: /etc/debian_version when it holds a numeric release
    // ("12.8" gives 12.8.0), else VERSION_ID of /etc/os-release or /usr/lib/os-release ("22.04" gives
    // 22.4.0). No value when none of them names one. The machine's own ("/") is read once per process.
    static std::optional<OperatingSystemVersion> operatingSystemVersion(const std::filesystem::path& root = "/");
    // The machine field of uname(2): "x86_64", "aarch64".
    static std::string machineHardwareName();
};

}  // namespace platform
