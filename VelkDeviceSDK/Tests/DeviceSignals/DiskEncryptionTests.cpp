/*
 * Checks the disk encryption decision on machines described as fixture trees. The tests declare
 * disks, partitions, device mappers and mounts in a MachineTree, write the mount table, and point
 * a DeviceInfo at the tree's root. The volumes are then judged together: an encrypted root is
 * needed for a positive answer, the other internal volumes settle whether it is allInternal or
 * systemVolume, and nullopt means that no decision could be made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/MachineTree.h"
#include "Platform/DeviceInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {
namespace {

using quarnel::testsupport::MachineTree;
using Signals = VelkUnmanagedDeviceSignals;

// A laptop disk: the ESP on sda1, /boot on sda2, the rest on sda3.
void laptopDisk(MachineTree& tree) {
    // Nothing is mounted here; callers mount the partitions they need by the major:minor numbers
    // given below.
    tree.disk("sda", "8:0", MachineTree::kSataDisk);
    tree.partition("sda", "sda1", "8:1");
    tree.partition("sda", "sda2", "8:2");
    tree.partition("sda", "sda3", "8:3");
}

// The root's chain is dm-0 on sda3, and the CRYPT- prefix of the mapper's UUID marks it as
// encrypted. /boot and the ESP stay plain on the same internal disk, yet the expected answer is
// allInternal, so these two mounts must not count against it.
void luksRoot(MachineTree& tree) {
    laptopDisk(tree);
    tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-8a1c33e0f7c94c7a-luks-root", {"sda3"});
    tree.mount("254:0", "/", "ext4", "/dev/mapper/luks-root");
    tree.mount("8:2", "/boot", "ext4", "/dev/sda2");
    tree.mount("8:1", "/boot/efi", "vfat", "/dev/sda1");
}

// An internal second disk, unencrypted, with one partition mounted at `mountPoint`.
void plainDataDisk(MachineTree& tree, const std::string& mountPoint) {
    // Linux numbers sd disks in steps of 16 minors, so sdb is 8:16 and its first partition 8:17.
    tree.disk("sdb", "8:16", MachineTree::kSecondSataDisk);
    tree.partition("sdb", "sdb1", "8:17");
    tree.mount("8:17", mountPoint, "xfs", "/dev/sdb1");
}

// build fills an empty tree. An expected nullopt means the collector gives no answer, which
// differs from none.
struct MachineCase {
    const char* name;
    std::function<void(MachineTree&)> build;
    std::optional<DiskEncryptionValue> expected;
};

TEST(DiskEncryptionTest, DecisionOverFixtureMachines) {
    const std::vector<MachineCase> cases = {
        {"LuksRootWithBootAndEsp", luksRoot, DiskEncryptionValue::allInternal},
        {"LvmOnLuks",
         [](MachineTree& tree) {
             // The mounted mappers dm-1 and dm-2 carry LVM- UUIDs, so encryption shows only one
             // level down, in dm-0. The answer depends on following the chain below a volume.
             laptopDisk(tree);
             tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-4d0e-sda3_crypt", {"sda3"});
             tree.mapper("dm-1", "254:1", "LVM-root", {"dm-0"});
             tree.mapper("dm-2", "254:2", "LVM-home", {"dm-0"});
             tree.mount("254:1", "/", "ext4", "/dev/mapper/vg-root");
             tree.mount("8:2", "/boot", "ext4", "/dev/sda2");
             tree.mount("254:2", "/home", "ext4", "/dev/mapper/vg-home");
         },
         DiskEncryptionValue::allInternal},
        // An unencrypted volume listed before the encrypted root must not read as "all volumes".
        {"UnencryptedDataBeforeEncryptedRoot",
         [](MachineTree& tree) {
             // /srv is mounted first: plain internal data rules out allInternal, then the
             // encrypted root still gives systemVolume.
             plainDataDisk(tree, "/srv");
             laptopDisk(tree);
             tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-1-root", {"sda3"});
             tree.mount("254:0", "/", "ext4", "/dev/mapper/root");
         },
         DiskEncryptionValue::systemVolume},
        {"EncryptedRootThenUnencryptedData",
         [](MachineTree& tree) {
             // The same kinds of volume in the other order must give the same answer.
             luksRoot(tree);
             plainDataDisk(tree, "/srv");
         },
         DiskEncryptionValue::systemVolume},
        {"UnencryptedRootFirst",
         [](MachineTree& tree) {
             // A plain root settles it as none, even though /home is encrypted.
             laptopDisk(tree);
             tree.mount("8:3", "/", "ext4", "/dev/sda3");
             tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-1-home", {"sda2"});
             tree.mount("254:0", "/home", "ext4", "/dev/mapper/home");
         },
         DiskEncryptionValue::none},
        {"UnencryptedUsbDiskIsNotCounted",
         [](MachineTree& tree) {
             // The plain stick sits on a USB disk, so it does not lower the answer from
             // allInternal.
             luksRoot(tree);
             tree.disk("sdc", "8:32", MachineTree::kUsbDisk);
             tree.partition("sdc", "sdc1", "8:33");
             tree.mount("8:33", "/media/ada/stick", "vfat", "/dev/sdc1");
         },
         DiskEncryptionValue::allInternal},
        // A state sysfs cannot give never counts as encrypted.
        {"UnreadableDataVolumeRulesOutAllInternal",
         [](MachineTree& tree) {
             luksRoot(tree);
             tree.mapper("dm-1", "254:1", "CRYPT-LUKS2-2-data", {});
             tree.makeMapperUuidUnreadable("dm-1");
             tree.mount("254:1", "/data", "ext4", "/dev/mapper/data");
         },
         DiskEncryptionValue::systemVolume},
        {"UnreadableRootLeavesItUndecided",
         [](MachineTree& tree) {
             // The root is the deciding volume, so its unreadable state gives no answer, whereas
             // the unreadable data volume above only lowered the answer to systemVolume.
             laptopDisk(tree);
             tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-1-root", {"sda3"});
             tree.makeMapperUuidUnreadable("dm-0");
             tree.mount("254:0", "/", "ext4", "/dev/mapper/root");
         },
         std::nullopt},
        {"OverlayRootHasNoDecision",
         [](MachineTree& tree) {
             // Major number 0 marks a mount with no block device behind it, so the root cannot be
             // judged, and the encrypted /data does not stand in for it.
             laptopDisk(tree);
             tree.mapper("dm-0", "254:0", "CRYPT-LUKS2-1-data", {"sda3"});
             tree.mount("0:51", "/", "overlay", "overlay");
             tree.mount("254:0", "/data", "ext4", "/dev/mapper/data");
         },
         std::nullopt},
        {"OnlyIgnoredVolumes",
         [](MachineTree& tree) {
             // A virtual loop device and a USB disk are both ignored, which leaves no volume to
             // judge, not even the root.
             tree.disk("loop0", "7:0", "virtual");
             tree.mount("7:0", "/", "squashfs", "/dev/loop0");
             tree.disk("sdc", "8:32", MachineTree::kUsbDisk);
             tree.mount("8:32", "/media/stick", "vfat", "/dev/sdc");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        MachineTree tree;
        c.build(tree);
        // Comes after build, because the table must hold the mounts that build declared before
        // DeviceInfo reads it.
        tree.writeMountTable();
        const auto logger = std::make_shared<logger::testing::RecordingLogger>();
        EXPECT_EQ(Signals::getVolumesEncruptionType(logger, platform::DeviceInfo(tree.root())), c.expected) << c.name;
    }
}

TEST(DiskEncryptionTest, UnencryptedRootStopsAtOnceAndAnUnreadableTableIsLogged) {
    MachineTree tree;
    laptopDisk(tree);
    // The root comes first in the table, so the answer is known before /boot is looked at.
    tree.mount("8:3", "/", "ext4", "/dev/sda3");
    tree.mount("8:2", "/boot", "ext4", "/dev/sda2");
    tree.writeMountTable();
    const auto logger = std::make_shared<logger::testing::RecordingLogger>();
    EXPECT_EQ(Signals::getVolumesEncruptionType(logger, platform::DeviceInfo(tree.root())), DiskEncryptionValue::none);
    const auto entries = logger->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "volumes are not encrypted, no need to check further volumes");
    // No entry may mention /boot, which shows that checking really ended at the root.
    for (const auto& entry : entries) EXPECT_EQ(entry.message->find("/boot"), std::string::npos) << *entry.message;

    // No table is written for this tree, so the mounts cannot be read: the answer is nullopt with
    // one error, not none.
    MachineTree empty;
    const auto silent = std::make_shared<logger::testing::RecordingLogger>();
    EXPECT_EQ(Signals::getVolumesEncruptionType(silent, platform::DeviceInfo(empty.root())), std::nullopt);
    ASSERT_EQ(silent->entries(logger::VelkLoggerLogLevel::error).size(), 1u);
    EXPECT_EQ(silent->entries().front().message, "Could not read mounted volume URLs");
}

}  // namespace
}  // namespace velk::sdk::testing
