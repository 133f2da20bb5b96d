#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One mounted block device, as the disk-encryption decision sees it. A device mounted more than once is
// one volume (at its first mount point, or at "/" when one of its mounts is the root).
struct MountedVolume {
    // Where it is mounted ("/", "/home", "/boot/efi").
    std::string mountPoint;
    // The kernel's name of the block device ("nvme0n1p2", "dm-0").
    std::string deviceName;
    // loop, ram and zram devices: images and memory, not disks of the machine.
    bool isHidden = false;
    // The disk under it says it is removable media.
    bool isRemovable = false;
    // The disk under it is attached through USB.
    bool isExternal = false;
    // A boot-support mount: /boot, /boot/efi, /efi.
    bool isAutomounted = false;
    // The device or one below it is a dm-crypt mapping; no value when sysfs cannot tell.
    std::optional<bool> isEncrypted;
    bool isRootFileSystem = false;

    bool operator==(const MountedVolume&) const = default;
};

// What the machine says about itself: DMI identity, names and mounted volumes. Every read happens under
// `root`, so tests point it at a fixture tree; a value that cannot be read is no value, never a guess.
// The reads are virtual so that a test can count or replace them.
class DeviceInfo {
public:
    explicit DeviceInfo(std::filesystem::path root = "/");
    virtual ~DeviceInfo() = default;

    const std::filesystem::path& root() const { return root_; }

    // DMI (sys/class/dmi/id/), trimmed; an empty or unreadable entry is no value. The serial and the UUID
    // are usually readable by root only.
    virtual std::optional<std::string> productSerial() const;
    virtual std::optional<std::string> productUUID() const;
    // The hardware model, for example "ThinkPad X1 Carbon Gen 9".
    virtual std::optional<std::string> productName() const;
    // The hardware maker, for example "LENOVO".
    virtual std::optional<std::string> systemVendor() const;

    // PRETTY_HOSTNAME of etc/machine-info (the name the user gave the machine), unquoted.
    virtual std::optional<std::string> prettyHostname() const;
    // The first line of etc/hostname; else, on the real root only, gethostname(2).
    virtual std::optional<std::string> localHostName() const;

    // Every mounted block device in the order of proc/self/mountinfo; mounts without a block device (proc,
    // tmpfs, overlay) are no volume. No value when the mount table cannot be read.
    virtual std::optional<std::vector<MountedVolume>> mountedVolumes() const;

private:
    std::optional<std::string> dmiEntry(const char* name) const;

    std::filesystem::path root_;
};

}  // namespace platform
