/*
 * Works out the operating-system release and the hardware name. For the release, releaseUnder
 * tries the files under a root in order and hands their text to parseRelease, which accepts plain
 * dotted numbers and refuses the rest. The public call keeps the result for "/" for the life of
 * the process and reads other roots anew each time.
 */
#include "Platform/ProcessInfo.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    // An empty file gives no value; a blank first line gives an empty string, which parseRelease
    // then refuses.
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// "12", "12.8", "22.04", "1.2.3": one to three dot-separated decimal numbers, nothing else.
std::optional<OperatingSystemVersion> parseRelease(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    std::vector<int> numbers;
    while (!text.empty() && numbers.size() < 3) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        int value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // from_chars stops at the first non-digit, so the test on end is what refuses "12a"; "04"
        // reads as 4.
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value < 0)
            return std::nullopt;
        numbers.push_back(value);
        if (dot == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(dot + 1);
            if (text.empty()) return std::nullopt;
        }
    }
    if (numbers.empty() || !text.empty()) return std::nullopt;
    numbers.resize(3, 0);
    return OperatingSystemVersion{numbers[0], numbers[1], numbers[2]};
}

std::optional<std::string> osReleaseVersionId(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = line.substr(11);
        // The length test keeps a lone quote from being matched with itself.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

std::optional<OperatingSystemVersion> releaseUnder(const std::filesystem::path& root) {
    if (auto line = firstLine(root / "etc/debian_version")) {
        // A name such as "trixie/sid" does not parse, so the search goes on to the os-release
        // files.
        if (auto version = parseRelease(*line)) return version;
    }
    for (const auto* file : {"etc/os-release", "usr/lib/os-release"}) {
        // The first file with a VERSION_ID line decides, even when its value does not parse.
        if (auto id = osReleaseVersionId(root / file)) return parseRelease(*id);
    }
    return std::nullopt;
}

}  // namespace

std::string OperatingSystemVersion::string() const {
    return std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." + std::to_string(patchVersion);
}

std::optional<OperatingSystemVersion> ProcessInfo::operatingSystemVersion(const std::filesystem::path& root) {
    // The machine's own release is read once per process: user agents, signals and metrics ask for it per request.
    if (root == "/") {
        static const std::optional<OperatingSystemVersion> machine = releaseUnder(root);
        return machine;
    }
    return releaseUnder(root);
}

std::string ProcessInfo::machineHardwareName() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return name.machine;
}

}  // namespace platform
