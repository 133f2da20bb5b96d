/*
 * Compares the device-signal probes with the live Linux machine the tests run on, so no expected
 * value is fixed in the code. The reference values come from child processes: uname, a shell that
 * sources /etc/os-release, and a Python script that prints JSON about the volumes. Mounted volumes
 * are first classified one by one, and the overall decision is then checked against what was found
 * for the root volume.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/DeviceInfo.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {
namespace {

using namespace quarnel::testsupport;

// A failed command is recorded without ending the test, so the caller goes on with whatever text
// came back. Trailing newlines and spaces go, so "x86_64\n" compares equal to "x86_64".
std::string trimmedOutput(const std::vector<std::string>& arguments) {
    const auto result = runCommand(arguments, ErrorOutput::discard);
    EXPECT_TRUE(result.succeeded()) << arguments.front();
    auto text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The probes read the machine running the tests the way its own tools see it.
TEST(ThisMachineTest, ProbesAgreeWithTheSystemsOwnTools) {
    const auto logger = std::make_shared<logger::testing::RecordingLogger>();
    const QuarnelBasicSignalsHelper helper(logger);
    EXPECT_EQ(helper.model(), trimmedOutput({"uname", "-m"}));

    const auto versionId = trimmedOutput({"sh", "-c", ". /etc/os-release && printf %s \"$VERSION_ID\""});
    const auto osVersion = helper.osVersion();
    ASSERT_TRUE(osVersion);
    // Compares major versions only: "22.04" gives "22". An ID without a dot, such as "12", stays
    // whole because find returns npos.
    const auto major = versionId.substr(0, versionId.find('.'));
    EXPECT_EQ(osVersion->substr(0, osVersion->find('.')), major) << *osVersion << " against " << versionId;

    const auto described =
        platform::json::parse(trimmedOutput({VELK_PYTHON, testDataPath("lsblk_volumes.py").string()}));
    const platform::DeviceInfo machine;
    const auto volumes = machine.mountedVolumes();
    ASSERT_TRUE(volumes);
    int counted = 0;
    std::optional<bool> rootEncrypted;
    bool sawRoot = false;
    for (const auto& volume : *volumes) {
        const auto volumeEncryption = VelkUnmanagedDeviceSignals::diskEncryptionTypeForVolume(volume, logger);
        // Volumes without an answer stay out of the count that must match the script's.
        if (!volumeEncryption) continue;
        ++counted;
        if (volumeEncryption->isRoot) {
            sawRoot = true;
            rootEncrypted = volumeEncryption->isEncrypted;
        }
    }
    EXPECT_EQ(counted, described.at("counted").get<int>());
    const auto decision = VelkUnmanagedDeviceSignals::getVolumesEncruptionType(logger, machine);
    if (described.at("root").is_null()) {
        EXPECT_FALSE(sawRoot);
        EXPECT_EQ(decision, std::nullopt);
    } else {
        ASSERT_TRUE(sawRoot);
        EXPECT_EQ(rootEncrypted, described.at("root").at("encrypted").get<bool>());
        // An encrypted root leaves the overall decision unchecked.
        if (rootEncrypted == false) {
            EXPECT_EQ(decision, DiskEncryptionValue::none);
        }
    }
}

}  // namespace
}  // namespace velk::sdk::testing
