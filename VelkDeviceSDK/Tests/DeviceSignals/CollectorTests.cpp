/*
 * Runs the signal collector against a scripted machine and checks which profile members get
 * filled, from which device reads, and what stands in for a value that cannot be read. The
 * fixture's collect() hands the fake device and password probe to a BasicSignalsHelper, and the
 * collector combines its answers with the application's own DeviceSignals. Screen lock also
 * depends on the scripted presence provider, so tests set that up before they collect. The last
 * tests ask the application's QuarnelBasicSignalsHelper similar questions, and it reports missing
 * values differently.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DeviceSignalsTestSupport.h"
#include "IntegrationTests/Support/MachineTree.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {
namespace {

using Signals = VelkUnmanagedDeviceSignals;
using platform::LAPolicyDeviceOwnerAuthentication;
using platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics;

class CollectorTest : public ::testing::Test {
protected:
    // With biometrics scripted as unavailable, the screen lock answer falls through to the owner
    // policy and the password probe. The owner policy is not scripted here, and with the probe's
    // true the full profile then reads passcode.
    CollectorTest() : presence_(std::make_shared<platform::ScriptedUserPresenceProvider>()), scoped_(presence_) {
        presence_->setCanEvaluate(LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                                  platform::LAErrorBiometryNotAvailable);
    }

    // The helper is built anew from the current device_ and probe_ on each call, so a test may
    // edit or replace either between two calls.
    DeviceSignalsModel collect(const RequestableSignals& signals, const std::optional<DeviceSignals>& custom = {}) {
        const BasicSignalsHelper helper(device_, probe_);
        return Signals::retrieveDeviceSignals(signals, custom, logger_, helper);
    }

    // Declared before scoped_, which is built from it: members are initialized in declaration
    // order, whatever the order in the constructor's list.
    std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_;
    platform::ScopedUserPresenceProvider scoped_;
    std::shared_ptr<CountingDeviceInfo> device_ = std::make_shared<CountingDeviceInfo>();
    std::shared_ptr<FakePasswordProbe> probe_ = std::make_shared<FakePasswordProbe>(true);
    std::shared_ptr<logger::testing::RecordingLogger> logger_ = std::make_shared<logger::testing::RecordingLogger>();
};

TEST_F(CollectorTest, EachSignalFillsOnlyItsMemberAndReadsOnlyWhatItNeeds) {
    // Signals missing from this map must cause no counted read at all. screenLockType is one: its
    // answer comes from the presence provider and the password probe, not from the device.
    const std::map<RequestableSignal, std::set<std::string>> reads = {
        {RequestableSignal::displayName, {"prettyHostname"}},
        {RequestableSignal::serialNumber, {"productSerial"}},
        {RequestableSignal::udid, {"productUUID"}},
        {RequestableSignal::model, {"productName"}},
        {RequestableSignal::manufacturer, {"systemVendor"}},
        {RequestableSignal::diskEncryptionType, {"mountedVolumes"}},
    };
    // Members the device never reports itself.
    const std::set<RequestableSignal> neverFilled = {
        RequestableSignal::sid,
        RequestableSignal::imei,
        RequestableSignal::meid,
        RequestableSignal::deviceAttestation,  // the application's, and it gave none
        RequestableSignal::clientInstanceBundleId,
        RequestableSignal::clientInstanceDeviceSdkVersion,
        RequestableSignal::clientInstanceId,
        RequestableSignal::clientInstanceVersion,
    };
    for (auto signal : allRequestableSignals()) {
        // A fresh device starts with an empty count, otherwise the names read for earlier signals
        // would show up in this signal's set.
        device_ = std::make_shared<CountingDeviceInfo>();
        const auto json = collect({signal}).toJson();
        std::set<std::string> keys;
        for (const auto& [key, value] : json.items()) keys.insert(key);
        if (neverFilled.contains(signal)) {
            // toJson leaves out members without a value, so an unfilled signal shows as an object
            // with no keys.
            EXPECT_TRUE(keys.empty()) << toString(signal) << ": " << json.dump();
        } else {
            EXPECT_EQ(keys, std::set<std::string>{toString(signal)}) << toString(signal);
        }
        // Names are compared without their counts, so reading one source twice for a signal would
        // still pass.
        std::set<std::string> readNames;
        for (const auto& [name, count] : device_->reads()) readNames.insert(name);
        const auto expected = reads.contains(signal) ? reads.at(signal) : std::set<std::string>{};
        EXPECT_EQ(readNames, expected) << toString(signal);
    }
}

TEST_F(CollectorTest, AFullProfileDescribesThisMachineAndNeverTheSdksMembers) {
    // The markup goes and the text inside it stays, so this must come out as "Ada's work laptop".
    auto custom = DeviceSignals("Ada's <b>work</b> laptop");
    custom.deviceAttestation = _VelkCodableArbitaryType::Dictionary{{"managementHint", "eyJhbGciOi"}};
    const auto profile = collect(allRequestableSignals(), custom);
    EXPECT_EQ(profile.platform, PlatformValue::macOS);
    EXPECT_EQ(profile.displayName, "Ada's work laptop");
    EXPECT_EQ(profile.manufacturer, "LENOVO");
    EXPECT_EQ(profile.model, "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(profile.serialNumber, "PF2ABC");
    EXPECT_EQ(profile.udid, "4C4C4544-0042-3510-8052-B4C04F563132");
    EXPECT_EQ(profile.secureHardwarePresent, false);
    EXPECT_EQ(profile.screenLockType, ScreenLockValue::passcode);
    EXPECT_EQ(profile.diskEncryptionType, DiskEncryptionValue::allInternal);
    EXPECT_EQ(profile.deviceAttestation, custom.deviceAttestation);
    // Requesting every signal still leaves these empty. The identifiers and client instance
    // members are not the collector's to fill; the profile builder adds some of them afterwards.
    for (const auto& member :
         {profile.id, profile.meid, profile.imei, profile.sid, profile.clientInstanceId, profile.clientInstanceBundleId,
          profile.clientInstanceVersion, profile.clientInstanceDeviceSdkVersion}) {
        EXPECT_FALSE(member.has_value());
    }
    EXPECT_FALSE(profile.clientInstanceKey);
    EXPECT_EQ(device_->reads().count("prettyHostname"), 0u);  // the application named the device
}

TEST_F(CollectorTest, UnreadableIdentityIsLeftOutAndTheModelIsEmpty) {
    device_->serial.reset();
    device_->uuid.reset();
    device_->name.reset();
    device_->vendor.reset();
    const auto profile = collect({RequestableSignal::serialNumber, RequestableSignal::udid, RequestableSignal::model,
                                  RequestableSignal::manufacturer});
    // An unreadable product name yields an empty string, while the other three members drop out of
    // the JSON. Comparing the whole dump also catches a stray null or extra member.
    EXPECT_EQ(profile.toJson().dump(), R"({"model":""})");
    // Four unreadable values, four log entries: an added message on this path breaks the count.
    EXPECT_EQ(logger_->entries().size(), 4u);

    // The application's device identifier wins over the firmware's.
    auto custom = DeviceSignals("x");
    custom.udid = "app-chosen";
    EXPECT_EQ(collect({RequestableSignal::udid}, custom).udid, "app-chosen");
}

TEST_F(CollectorTest, DisplayNameFallsBackAndLosesItsTags) {
    struct Case {
        std::optional<std::string> custom;
        std::optional<std::string> pretty;
        std::optional<std::string> host;
        std::string expected;
    };
    // The order of preference is the application's name, the pretty hostname, the local host name,
    // then the fixed text "Linux device". Tags are stripped from the first two sources alike: "Lab
    // <i>bench</i>" becomes "Lab bench". A lone < or > is no tag, so "1 < 2" and "3 > 2" pass
    // unchanged.
    const std::vector<Case> cases = {
        {"<script>alert</script>Ada", "ignored", "ignored", "alertAda"},
        {"1 < 2", std::nullopt, std::nullopt, "1 < 2"},
        {"3 > 2", std::nullopt, std::nullopt, "3 > 2"},
        {std::nullopt, "Lab <i>bench</i>", "bench", "Lab bench"},
        {std::nullopt, std::nullopt, "ada-x1", "ada-x1"},
        {std::nullopt, std::nullopt, std::nullopt, "Linux device"},
    };
    for (const auto& c : cases) {
        device_->pretty = c.pretty;
        device_->host = c.host;
        // Stays empty when the case has no custom name, so the collector gets no DeviceSignals at
        // all rather than one with an empty name.
        std::optional<DeviceSignals> custom;
        if (c.custom) custom = DeviceSignals(*c.custom);
        EXPECT_EQ(collect({RequestableSignal::displayName}, custom).displayName, c.expected) << c.expected;
    }
}

TEST_F(CollectorTest, ScreenLockFromOwnerAuthenticationAndTheAccountsPassword) {
    using Code = std::optional<std::int64_t>;
    // In biometrics and owner, nullopt means the policy can be evaluated and a code is the error
    // it fails with. In hasPassword, nullopt means the probe has no answer. An expected nullopt
    // means the member is left out.
    struct Case {
        const char* name;
        Code biometrics;
        Code owner;
        std::optional<bool> hasPassword;
        std::optional<ScreenLockValue> expected;
        int probeQuestions;
    };
    // Biometrics that can be evaluated decide at once and the probe is not asked. Otherwise the
    // owner policy counts: PasscodeNotSet gives none and the other error here gives no answer,
    // both without a question to the probe. When the owner policy passes, the probe decides, so
    // PasswordOnly gives passcode and OwnerButNoPassword gives none after one question each.
    const std::vector<Case> cases = {
        {"FingerprintEnrolled", std::nullopt, std::nullopt, true, ScreenLockValue::biometric, 0},
        {"PasswordOnly", platform::LAErrorBiometryNotAvailable, std::nullopt, true, ScreenLockValue::passcode, 1},
        {"OwnerButNoPassword", platform::LAErrorBiometryNotEnrolled, std::nullopt, false, ScreenLockValue::none, 1},
        {"PasscodeNotSet", platform::LAErrorBiometryNotAvailable, platform::LAErrorPasscodeNotSet, true,
         ScreenLockValue::none, 0},
        {"NoAccountsService", platform::LAErrorBiometryNotAvailable, std::nullopt, std::nullopt, std::nullopt, 1},
        {"DefaultProviderCannotTell", platform::LAErrorBiometryNotAvailable, platform::LAErrorBiometryNotAvailable,
         true, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        presence_->setCanEvaluate(LAPolicyDeviceOwnerAuthenticationWithBiometrics, c.biometrics);
        presence_->setCanEvaluate(LAPolicyDeviceOwnerAuthentication, c.owner);
        // A new probe and logger restart the question count and the entries, which are checked per
        // case.
        probe_ = std::make_shared<FakePasswordProbe>(c.hasPassword);
        logger_ = std::make_shared<logger::testing::RecordingLogger>();
        EXPECT_EQ(collect({RequestableSignal::screenLockType}).screenLockType, c.expected) << c.name;
        // Checked before the helper below is asked, because that helper shares probe_ and its
        // questions would add to the count.
        EXPECT_EQ(probe_->asked(), c.probeQuestions) << c.name;
        if (!c.expected) {
            EXPECT_GE(logger_->entries().size(), 2u) << c.name << ": the reason is logged";
        }

        // The application's helper answers none where the profile leaves the member out.
        const QuarnelBasicSignalsHelper helper(logger_, std::make_shared<BasicSignalsHelper>(device_, probe_));
        const auto expectedQuarnel = c.expected.value_or(ScreenLockValue::none);
        // The two enums are different types, so they are compared by number. This holds only while
        // equal meanings keep equal values in both.
        EXPECT_EQ(static_cast<int>(helper.screenLockType()), static_cast<int>(expectedQuarnel)) << c.name;
    }
}

TEST(QuarnelBasicSignalsHelperTest, AnswersFromTheMachineWithoutFallbackTexts) {
    auto device = std::make_shared<CountingDeviceInfo>();
    device->pretty.reset();
    device->host.reset();
    device->vendor.reset();
    const QuarnelBasicSignalsHelper helper(
        std::make_shared<logger::testing::RecordingLogger>(),
        std::make_shared<BasicSignalsHelper>(device, std::make_shared<FakePasswordProbe>()));
    // Both hostnames are unset. The profile would fall back to "Linux device" here, but the helper
    // reports that there is no name.
    EXPECT_EQ(helper.displayName(), std::nullopt);
    EXPECT_EQ(helper.manufacturer(), std::nullopt);
    // Decided from the fake's default volume list, a single volume mounted at "/".
    EXPECT_EQ(helper.diskEncryptionType(), QuarnelDiskEncryptionValue::allInternal);
    EXPECT_FALSE(helper.secureHardwarePresent());
    // The helper shares this object and reads it again when asked, so a change made after
    // construction shows in the next answer.
    device->pretty = "Lab bench";
    EXPECT_EQ(helper.displayName(), "Lab bench");
}

}  // namespace
}  // namespace velk::sdk::testing
