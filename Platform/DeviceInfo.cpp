/*
 * Reads identity, host names and mounted block devices from text files and sysfs links below a
 * configurable root, and reports whatever it cannot read as no value. The small parsers at the top
 * turn file text into trimmed, unquoted or unescaped fields, and the DMI and name getters are thin
 * layers over them. The volume list joins two sources: each mount-table line gives a device
 * number, which is resolved to a canonical sysfs directory, and the device tree is then inspected
 * from there. No result is cached, so each call reads the files again.
 */
#include "Platform/DeviceInfo.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWhitespace = " \t\r\n";

// The result is a view into the argument, so the string behind it must outlive it. Text of nothing
// but whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

// The whole file; no value when it cannot be opened or read (a directory, a missing file, no permission).
std::optional<std::string> readTextFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to the end of the stream instead of asking for the size first, because proc files
    // report a size of zero.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

std::optional<std::string> nonEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// A value of an environment-style file: unquoted, or in single or double quotes (double quotes take the
// backslash escapes of the shell).
std::string unquoted(std::string_view value) {
    // The length check keeps a lone quote character from counting as both the opening and the
    // closing quote.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string text;
        for (std::size_t index = 1; index + 1 < value.size(); ++index) {
            // The bound stops a backslash from escaping the closing quote: in "a\" the backslash
            // is the last inner character and is kept, while "a\"b" becomes a"b.
            if (value[index] == '\\' && index + 2 < value.size()) ++index;
            text.push_back(value[index]);
        }
        return text;
    }
    return std::string(value);
}

// Mount points escape space, tab, newline and backslash as three octal digits.
std::string unescapedMountField(std::string_view field) {
    std::string text;
    for (std::size_t index = 0; index < field.size(); ++index) {
        // Decodes only when three characters follow the backslash and all are octal; otherwise the
        // backslash is copied as it is. For example, \040 gives 0*64 + 4*8 + 0 = 32, a space.
        if (field[index] == '\\' && index + 3 < field.size()) {
            const auto digits = field.substr(index + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                text.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                index += 3;
                continue;
            }
        }
        text.push_back(field[index]);
    }
    return text;
}

struct MountEntry {
    std::string deviceNumber;  // "major:minor"
    std::string mountPoint;
    std::string source;
};

// One line of proc/self/mountinfo: ID, parent ID, major:minor, root, mount point, options, optional
// fields ended by "-", then file-system type, source and super options.
std::optional<MountEntry> parseMountInfoLine(const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    // Six fixed fields come first, so the search for "-" starts at index 6. In "36 35 98:0 / /mnt
    // rw master:1 - ext4 /dev/sda1 rw" the separator is at 7 and the source at 9. Without a
    // separator the index ends at parts.size() and the line is rejected below.
    std::size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") ++separator;
    if (parts.size() < 6 || separator + 2 >= parts.size()) return std::nullopt;
    return MountEntry{parts[2], unescapedMountField(parts[4]), unescapedMountField(parts[separator + 2])};
}

constexpr int kDeepestDeviceStack = 16;

// What the device tree under one block device says.
struct DeviceTreeFacts {
    bool removable = false;
    bool external = false;
    // Three states: true once a dm-crypt mapping is found, false when the whole tree was read
    // without one, no value when some of it could not be read.
    std::optional<bool> encrypted = false;
};

bool isPartition(const fs::path& device) {
    std::error_code error;
    return fs::exists(device / "partition", error);
}

// Walks the device and, through slaves/, every device it is built on (LVM on LUKS on a partition, say).
DeviceTreeFacts inspectDeviceTree(const fs::path& device, int depth) {
    DeviceTreeFacts facts;
    // A partition's sysfs directory lies inside its disk's, and the removable attribute belongs to
    // the disk. This and the USB check work on the path itself, so the caller must pass a
    // canonical one.
    const fs::path disk = isPartition(device) ? device.parent_path() : device;
    facts.external = disk.string().find("/usb") != std::string::npos;
    if (auto removable = readTextFile(disk / "removable")) facts.removable = trimmed(*removable) == "1";

    bool sawUnknown = false;
    std::error_code error;
    if (fs::exists(device / "dm", error)) {
        const auto uuid = readTextFile(device / "dm" / "uuid");
        if (!uuid) {
            sawUnknown = true;
        } else if (trimmed(*uuid).starts_with("CRYPT-")) {
            facts.encrypted = true;
        }
    }
    const fs::path slaves = device / "slaves";
    const bool hasSlaves = fs::exists(slaves, error);
    if (hasSlaves && depth >= kDeepestDeviceStack) {
        // A stack deeper than any real one (or a loop) cannot be judged.
        sawUnknown = true;
    } else if (hasSlaves) {
        fs::directory_iterator entries(slaves, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            std::error_code linkError;
            // Entries of slaves/ are links; resolving them gives the real device path that the
            // recursive call relies on.
            const fs::path below = fs::canonical(entries->path(), linkError);
            if (linkError) {
                sawUnknown = true;
                continue;
            }
            const auto belowFacts = inspectDeviceTree(below, depth + 1);
            facts.removable = facts.removable || belowFacts.removable;
            facts.external = facts.external || belowFacts.external;
            // One encrypted device below is enough to mark the whole stack as encrypted.
            if (belowFacts.encrypted == true) facts.encrypted = true;
            if (!belowFacts.encrypted) sawUnknown = true;
        }
    }
    // A missing slaves directory is not an error to fs::exists, so what arrives here is a failed
    // lookup or an interrupted listing.
    if (error) sawUnknown = true;
    // A mapping that was found outweighs unreadable parts, but an unreadable part turns false into
    // no value, so false is reported only for a tree that was fully read.
    if (facts.encrypted != true && sawUnknown) facts.encrypted = std::nullopt;
    return facts;
}

bool isHiddenDevice(const std::string& name) {
    for (const char* prefix : {"loop", "ram", "zram"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

bool isBootSupportMount(const std::string& mountPoint) {
    return mountPoint == "/boot" || mountPoint == "/boot/efi" || mountPoint == "/efi";
}

}  // namespace

DeviceInfo::DeviceInfo(fs::path root) : root_(std::move(root)) {}

std::optional<std::string> DeviceInfo::dmiEntry(const char* name) const {
    // The paths joined to root_ have no leading slash; an absolute right-hand side would replace
    // root_ and read the real system.
    const auto content = readTextFile(root_ / "sys/class/dmi/id" / name);
    if (!content) return std::nullopt;
    return nonEmpty(trimmed(*content));
}

std::optional<std::string> DeviceInfo::productSerial() const {
    return dmiEntry("product_serial");
}
std::optional<std::string> DeviceInfo::productUUID() const {
    return dmiEntry("product_uuid");
}
std::optional<std::string> DeviceInfo::productName() const {
    return dmiEntry("product_name");
}
std::optional<std::string> DeviceInfo::systemVendor() const {
    return dmiEntry("sys_vendor");
}

std::optional<std::string> DeviceInfo::prettyHostname() const {
    const auto content = readTextFile(root_ / "etc/machine-info");
    if (!content) return std::nullopt;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        const auto text = trimmed(line);
        if (!text.starts_with("PRETTY_HOSTNAME=")) continue;
        // 16 is the length of "PRETTY_HOSTNAME=". The first such line decides: if its value is
        // empty the result is no value, and later lines are not looked at.
        return nonEmpty(unquoted(text.substr(16)));
    }
    return std::nullopt;
}

std::optional<std::string> DeviceInfo::localHostName() const {
    if (const auto content = readTextFile(root_ / "etc/hostname")) {
        std::istringstream lines(*content);
        for (std::string line; std::getline(lines, line);) {
            const auto text = trimmed(line);
            if (!text.empty() && !text.starts_with('#')) return std::string(text);
        }
    }
    // The kernel's name describes this machine, not a fixture tree.
    std::error_code error;
    if (!fs::equivalent(root_, "/", error)) return std::nullopt;
    std::array<char, HOST_NAME_MAX + 1> name{};
    // The buffer starts zeroed and its last byte is withheld from the call, so the name stays
    // terminated even if it is truncated.
    if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
    return nonEmpty(trimmed(name.data()));
}

std::optional<std::vector<MountedVolume>> DeviceInfo::mountedVolumes() const {
    const auto content = readTextFile(root_ / "proc/self/mountinfo");
    if (!content) return std::nullopt;
    std::vector<MountedVolume> volumes;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = parseMountInfoLine(line);
        if (!entry) continue;
        std::error_code error;
        // The entry is named by major:minor, such as 8:1, and links to the device's directory.
        fs::path device = fs::canonical(root_ / "sys/dev/block" / entry->deviceNumber, error);
        if (error && entry->source.starts_with("/dev/")) {
            // File systems such as btrfs report an anonymous device number; their source names the disk.
            error.clear();
            device = fs::canonical(root_ / "sys/class/block" / fs::path(entry->source).filename(), error);
        }
        // Mounts with no block device behind them, such as proc or tmpfs, drop out here.
        if (error) continue;
        const std::string name = device.filename().string();
        const bool isRoot = entry->mountPoint == "/";
        // Volumes are keyed by kernel device name, so bind mounts and repeated mounts collapse
        // into the first entry.
        auto known = std::find_if(volumes.begin(), volumes.end(),
                                  [&](const MountedVolume& volume) { return volume.deviceName == name; });
        if (known != volumes.end()) {
            // The root mount takes over the entry wherever it comes in the table. The boot-support
            // flag described the old mount point, so it is cleared too.
            if (isRoot) {
                known->mountPoint.assign(1, '/');  // not = "/": GCC 12 at -O2 misreads that as an overlapping copy
                known->isRootFileSystem = true;
                known->isAutomounted = false;
            }
            continue;
        }
        const auto facts = inspectDeviceTree(device, 0);
        // The values are positional and must follow the member order of MountedVolume; swapping
        // two of the adjacent flags would still compile.
        volumes.push_back(MountedVolume{entry->mountPoint, name, isHiddenDevice(name), facts.removable, facts.external,
                                        isBootSupportMount(entry->mountPoint), facts.encrypted, isRoot});
    }
    return volumes;
}

}  // namespace platform
