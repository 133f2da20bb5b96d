#pragma once

// Test support: a fixture tree that looks like a machine's /sys, /proc/self/mountinfo and /etc to code that
// reads them under an injectable root. Block devices are laid out as the kernel does: a device folder under
// sys/devices with relative links to it from sys/class/block and sys/dev/block. Header-only.

#include <filesystem>
#include <string>
#include <vector>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel::testsupport {

class MachineTree {
public:
    // Device paths under sys/devices of typical disks: two SATA ports, an NVMe controller and a USB stick.
    static constexpr const char* kSataDisk = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    static constexpr const char* kSecondSataDisk = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
    static constexpr const char* kNvmeDisk = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    static constexpr const char* kUsbDisk = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";

    MachineTree() : folder_("machine-tree") {}

    const std::filesystem::path& root() const { return folder_.path(); }

    // A text file at a path relative to the root, its folders made as needed.
    void file(const std::filesystem::path& relative, const std::string& content) {
        std::filesystem::create_directories((root() / relative).parent_path());
        writeTextFile(root() / relative, content);
    }

    void dmi(const std::string& name, const std::string& content) { file("sys/class/dmi/id/" + name, content); }

    // A whole disk at a device path under sys/devices (a USB disk's path runs through ".../usb1/...").
    void disk(const std::string& name, const std::string& number, const std::string& devicePath,
              bool removable = false) {
        const std::string path = "sys/devices/" + devicePath + "/block/" + name;
        addDevice(name, number, path);
        file(path + "/removable", removable ? "1\n" : "0\n");
    }

    // A partition of a disk made before.
    void partition(const std::string& disk, const std::string& name, const std::string& number) {
        const std::string path = devicePath(disk) + "/" + name;
        addDevice(name, number, path);
        file(path + "/partition", "1\n");
    }

    // A device-mapper device over `slaves` (names of devices made before). The uuid of a dm-crypt mapping
    // starts with "CRYPT-", of an LVM volume with "LVM-".
    void mapper(const std::string& name, const std::string& number, const std::string& uuid,
                const std::vector<std::string>& slaves) {
        const std::string path = "sys/devices/virtual/block/" + name;
        addDevice(name, number, path);
        file(path + "/removable", "0\n");
        file(path + "/dm/uuid", uuid + "\n");
        for (const auto& slave : slaves) link(path + "/slaves/" + slave, devicePath(slave));
    }

    // A mapping whose dm/uuid cannot be read (a folder where the file should be: unreadable even to root).
    void makeMapperUuidUnreadable(const std::string& name) {
        const auto uuid = root() / devicePath(name) / "dm/uuid";
        std::filesystem::remove(uuid);
        std::filesystem::create_directories(uuid);
    }

    // One line of the mount table; call in mount order, then writeMountTable().
    void mount(const std::string& number, const std::string& mountPoint, const std::string& type,
               const std::string& source) {
        mounts_.push_back(std::to_string(mounts_.size() + 20) + " 1 " + number + " / " + mountPoint +
                          " rw,relatime shared:1 - " + type + " " + source + " rw");
    }
    void writeMountTable() {
        std::string table;
        for (const auto& line : mounts_) table += line + "\n";
        file("proc/self/mountinfo", table);
    }

    // The folder of a device made before, relative to the root.
    std::string devicePath(const std::string& name) const {
        // sys/class/block/<name> links to "../../devices/...".
        return "sys/" + std::filesystem::read_symlink(root() / "sys/class/block" / name).string().substr(6);
    }

private:
    void addDevice(const std::string& name, const std::string& number, const std::string& path) {
        std::filesystem::create_directories(root() / path);
        link("sys/class/block/" + name, path);
        link("sys/dev/block/" + number, path);
    }

    // A relative link, as sysfs makes them, so the tree resolves wherever it lies.
    void link(const std::string& at, const std::string& target) {
        const auto linkPath = root() / at;
        std::filesystem::create_directories(linkPath.parent_path());
        std::filesystem::create_symlink((root() / target).lexically_relative(linkPath.parent_path()), linkPath);
    }

    TemporaryDirectory folder_;
    std::vector<std::string> mounts_;
};

}  // namespace quarnel::testsupport
