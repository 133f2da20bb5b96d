/*
 * Checks what DeviceInfo reports about a machine, and that AccountsServicePasswordProbe admits
 * when it has no answer. Most tests fill a MachineTree with the files of an invented machine, hand
 * its root to DeviceInfo and compare the answers, so results do not depend on the host. Disks,
 * partitions and mappers are described first, then mounts that refer to them by device number or
 * source, and writeMountTable comes after the last mount. A recurring rule is that a fact that
 * cannot be read comes back as nullopt, not as an empty string, an empty list or false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/MachineTree.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/AccountPassword.h"
#include "Platform/DeviceInfo.h"

namespace platform {
namespace {

using quarnel::testsupport::MachineTree;

TEST(DeviceInfoTest, DmiEntriesAreTrimmedAndUnreadableOnesAreAbsent) {
    MachineTree tree;
    tree.dmi("product_name", "ThinkPad X1 Carbon Gen 9\n");
    // Only the ends are trimmed: the spaces inside the product name above stay.
    tree.dmi("sys_vendor", "  LENOVO \n");
    tree.dmi("product_serial", "\n");  // what firmware without a serial writes
    std::filesystem::create_directories(tree.root() / "sys/class/dmi/id/product_uuid");  // not a file
    const DeviceInfo info(tree.root());
    EXPECT_EQ(info.productName(), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(info.systemVendor(), "LENOVO");
    EXPECT_EQ(info.productSerial(), std::nullopt);
    EXPECT_EQ(info.productUUID(), std::nullopt);
    // A root without any DMI folder gives the same absent answer as an unreadable entry.
    EXPECT_EQ(DeviceInfo(tree.root() / "nothing-here").productName(), std::nullopt);
}

TEST(DeviceInfoTest, NamesComeFromMachineInfoAndHostnameFiles) {
    struct Case {
        std::optional<std::string> machineInfo;
        std::optional<std::string> hostname;
        std::optional<std::string> pretty;
        std::optional<std::string> local;
    };
    // The first row needs both quoting and escapes undone: the outer double quotes go, each \"
    // becomes a plain quote, and the apostrophe stays. The second has the key on a later line in
    // single quotes, and a hostname file whose comment and blank line are skipped. In the third,
    // empty values count as absent.
    const std::vector<Case> cases = {
        {"PRETTY_HOSTNAME=\"Ada's \\\"work\\\" laptop\"\nICON_NAME=computer-laptop\n", "ada-x1\n",
         "Ada's \"work\" laptop", "ada-x1"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Lab bench'\n", "# set by the installer\n\nbench\n", "Lab bench",
         "bench"},
        {"PRETTY_HOSTNAME=\n", "\n", std::nullopt, std::nullopt},
        // A fixture root never falls back to the kernel's host name.
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, so a file written for one row cannot answer for a row that
        // has none.
        MachineTree tree;
        if (c.machineInfo) tree.file("etc/machine-info", *c.machineInfo);
        if (c.hostname) tree.file("etc/hostname", *c.hostname);
        const DeviceInfo info(tree.root());
        EXPECT_EQ(info.prettyHostname(), c.pretty) << c.machineInfo.value_or("(no machine-info)");
        EXPECT_EQ(info.localHostName(), c.local) << c.hostname.value_or("(no hostname)");
    }
}

TEST(DeviceInfoTest, OnTheRealRootTheHostNameFallsBackToTheKernel) {
    // The name differs from machine to machine, so only its presence is checked.
    EXPECT_TRUE(DeviceInfo("/").localHostName().has_value());
}

TEST(DeviceInfoTest, VolumesAreTheMountedBlockDevicesWithTheirDisksFacts) {
    MachineTree tree;
    tree.disk("nvme0n1", "259:0", MachineTree::kNvmeDisk);
    tree.partition("nvme0n1", "nvme0n1p1", "259:1");
    tree.partition("nvme0n1", "nvme0n1p2", "259:2");
    tree.partition("nvme0n1", "nvme0n1p3", "259:3");
    tree.disk("sdb", "8:16", MachineTree::kUsbDisk);
    tree.partition("sdb", "sdb1", "8:17");
    tree.disk("mmcblk0", "179:0", "platform/sdhci/mmc0/mmc0:0001", /*removable=*/true);
    tree.disk("loop3", "7:3", "virtual");
    tree.mount("0:22", "/proc", "proc", "proc");
    tree.mount("259:2", "/", "ext4", "/dev/nvme0n1p2");
    tree.mount("259:1", "/boot/efi", "vfat", "/dev/nvme0n1p1");
    tree.mount("0:31", "/home", "btrfs", "/dev/nvme0n1p3");  // anonymous device number, the source names it
    tree.mount("259:2", "/var/lib/containers", "ext4", "/dev/nvme0n1p2");  // bind mount: no second volume
    tree.mount("0:45", "/run/user/1000", "tmpfs", "tmpfs");
    // The mount table writes a space as the octal escape \040; the expected mount point has it
    // decoded.
    tree.mount("8:17", "/media/ada/My\\040Stick", "vfat", "/dev/sdb1");
    // Mounted without a partition: 179:0 is the disk itself, so the volume's device is mmcblk0.
    tree.mount("179:0", "/media/ada/card", "exfat", "/dev/mmcblk0");
    tree.mount("7:3", "/snap/core/1", "squashfs", "/dev/loop3");
    tree.writeMountTable();

    const auto volumes = DeviceInfo(tree.root()).mountedVolumes();
    ASSERT_TRUE(volumes);
    // Nine mounts give six volumes, in mount table order: proc, tmpfs and the second mount of
    // 259:2 drop out. Four of the first five flags and the last are each true in just one row, so
    // a flag set for the wrong volume shows.
    const std::vector<MountedVolume> expected = {
        {"/", "nvme0n1p2", false, false, false, false, false, true},
        {"/boot/efi", "nvme0n1p1", false, false, false, true, false, false},
        {"/home", "nvme0n1p3", false, false, false, false, false, false},
        {"/media/ada/My Stick", "sdb1", false, false, true, false, false, false},
        {"/media/ada/card", "mmcblk0", false, true, false, false, false, false},
        {"/snap/core/1", "loop3", true, false, false, false, false, false},
    };
    ASSERT_EQ(volumes->size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ((*volumes)[index], expected[index]) << expected[index].mountPoint;
    }
}

TEST(DeviceInfoTest, EncryptionIsFoundAnywhereBelowTheDeviceAndUnknownWhenSysfsCannotSay) {
    MachineTree tree;
    tree.disk("sda", "8:0", MachineTree::kSataDisk);
    tree.partition("sda", "sda3", "8:3");
    tree.partition("sda", "sda4", "8:4");
    tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-0f3a9c1e-root", {"sda3"});
    // The root volume's own UUID says only LVM; the CRYPT prefix is one level down, on dm-0.
    // Finding it means walking from dm-1 to dm-0, not just looking at the mounted device.
    tree.mapper("dm-1", "254:1", "LVM-Xy7vQ", {"dm-0"});
    tree.mapper("dm-2", "254:2", "LVM-Zq1", {"sda4"});
    tree.mapper("dm-3", "254:3", "CRYPT-LUKS2-unused", {});
    // With its UUID hidden, dm-3 can be called neither encrypted nor plain.
    tree.makeMapperUuidUnreadable("dm-3");
    tree.mount("254:1", "/", "ext4", "/dev/mapper/vg-root");
    tree.mount("254:2", "/srv", "xfs", "/dev/mapper/vg-srv");
    tree.mount("254:3", "/data", "ext4", "/dev/mapper/data");
    tree.writeMountTable();

    const auto volumes = DeviceInfo(tree.root()).mountedVolumes();
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 3u);
    EXPECT_EQ((*volumes)[0].isEncrypted, true);  // LVM on LUKS
    EXPECT_EQ((*volumes)[1].isEncrypted, false);
    EXPECT_EQ((*volumes)[2].isEncrypted, std::nullopt);
}

TEST(DeviceInfoTest, AnUnreadableMountTableIsNoValue) {
    MachineTree tree;
    // No mount table was written; nullopt keeps this apart from a table that lists no volumes.
    EXPECT_EQ(DeviceInfo(tree.root()).mountedVolumes(), std::nullopt);
}

TEST(AccountsServicePasswordProbeTest, WithoutASystemBusItTellsNothingAndSaysWhy) {
    const quarnel::testsupport::TemporaryDirectory folder("no-bus");
    // Set before the probe is created, so that it looks for the bus at a socket that does not
    // exist.
    const quarnel::testsupport::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS",
                                                      "unix:path=" + (folder / "missing-socket").string());
    const auto answer = AccountsServicePasswordProbe().userHasPassword();
    // False would claim that the account has no password, which nobody has established here.
    EXPECT_EQ(answer.hasPassword, std::nullopt);
    EXPECT_FALSE(answer.reason.empty());
}

}  // namespace
}  // namespace platform
