/*
 * Checks the device profile as it is written to and read from JSON, the names by which single
 * signals can be requested, and the small type that carries signals given by a caller. One helper
 * builds a profile with every member set. Its text is compared member by member, and its keys
 * later confirm that each requestable signal names a real profile member. Decoding is tested in
 * the other direction, with absent, null, unknown and wrongly typed members.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/RequestableSignal.h"

namespace velk::sdk::testing {
namespace {

// The expected text of the round trip and the key check for requestable signals both depend on
// this profile. A new member has to be set here too, or its key will be missing from the encoded
// object.
DeviceSignalsModel everyMemberFilled() {
    DeviceSignalsModel model(PlatformValue::macOS, "12.8.0", "Ada's laptop");
    model.id = "guo1";
    model.manufacturer = "LENOVO";
    model.model = "ThinkPad X1";
    model.serialNumber = "PF2ABC";
    model.udid = "4C4C4544-0042";
    model.meid = "m";
    model.imei = "i";
    model.sid = "s";
    // False is a present value and must be written. An encoder that tested the value instead of
    // its presence would drop it.
    model.secureHardwarePresent = false;
    model.screenLockType = ScreenLockValue::passcode;
    model.diskEncryptionType = DiskEncryptionValue::systemVolume;
    // Given as managementHint, then level, but expected in the text as level, then managementHint.
    // The profile's own members follow declaration order, while those of a nested object are
    // written in key order.
    model.deviceAttestation = DeviceSignalsModel::JSONObject{{"managementHint", "eyJ"}, {"level", 2}};
    model.clientInstanceId = "cli1";
    model.clientInstanceKey = DeviceSignalsModel::JSONObject{{"kty", "EC"}, {"velk:kpr", "SOFTWARE"}};
    model.clientInstanceBundleId = "Quarnel";
    model.clientInstanceVersion = "1.4.0";
    model.clientInstanceDeviceSdkVersion = "DeviceAuthenticator 0.0.1";
    return model;
}

TEST(DeviceSignalsModelTest, WritesOnlyPresentMembersInDeclarationOrderAndPythonReadsThem) {
    struct Case {
        DeviceSignalsModel model;
        std::string expected;
    };
    // Besides the full profile there are two small ones: one with only a platform, and a default
    // one that does not even have that and is written as an empty object.
    const std::vector<Case> cases = {
        {DeviceSignalsModel(PlatformValue::macOS, std::nullopt, std::nullopt), R"({"platform":"MACOS"})"},
        {DeviceSignalsModel{}, "{}"},
        {everyMemberFilled(),
         R"({"platform":"MACOS","osVersion":"12.8.0","displayName":"Ada's laptop","id":"guo1",)"
         R"("manufacturer":"LENOVO","model":"ThinkPad X1","serialNumber":"PF2ABC","udid":"4C4C4544-0042",)"
         R"("meid":"m","imei":"i","sid":"s","secureHardwarePresent":false,"screenLockType":"PASSCODE",)"
         R"("diskEncryptionType":"SYSTEM_VOLUME","deviceAttestation":{"level":2,"managementHint":"eyJ"},)"
         R"("clientInstanceId":"cli1","clientInstanceKey":{"kty":"EC","velk:kpr":"SOFTWARE"},)"
         R"("clientInstanceBundleId":"Quarnel","clientInstanceVersion":"1.4.0",)"
         R"("clientInstanceDeviceSdkVersion":"DeviceAuthenticator 0.0.1"})"},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& c : cases) {
        // Compares text, so the order of members counts here, which a comparison of parsed JSON
        // objects would not notice.
        EXPECT_EQ(text(c.model.toJson()), c.expected);
        // The reverse direction: the expected text must decode to an equal profile, which also
        // shows that left-out members come back as absent.
        EXPECT_EQ(DeviceSignalsModel::fromJson(platform::json::parse(c.expected)), c.model) << c.expected;
        pairs.emplace_back(text(c.model.toJson()), c.expected);
    }
    EXPECT_TRUE(pythonSeesSameJson(pairs));
}

// The texts cannot be derived from the enumerator names: allInternal is written as
// "ALL_INTERNAL_VOLUMES". A fresh model is used for each value, so nothing carries over from the
// one before.
TEST(DeviceSignalsModelTest, EnumerationsUseTheirWireTexts) {
    for (const auto& [value, wire] : std::vector<std::pair<DiskEncryptionValue, std::string>>{
             {DiskEncryptionValue::none, "NONE"},
             {DiskEncryptionValue::full, "FULL"},
             {DiskEncryptionValue::allInternal, "ALL_INTERNAL_VOLUMES"},
             {DiskEncryptionValue::systemVolume, "SYSTEM_VOLUME"}}) {
        DeviceSignalsModel model;
        model.diskEncryptionType = value;
        EXPECT_EQ(model.toJson()["diskEncryptionType"], wire);
    }
    for (const auto& [value, wire] :
         std::vector<std::pair<ScreenLockValue, std::string>>{{ScreenLockValue::none, "NONE"},
                                                              {ScreenLockValue::passcode, "PASSCODE"},
                                                              {ScreenLockValue::biometric, "BIOMETRIC"}}) {
        DeviceSignalsModel model;
        model.screenLockType = value;
        EXPECT_EQ(model.toJson()["screenLockType"], wire);
    }
    // STREQ compares the characters of two C strings, where EXPECT_EQ would compare their
    // addresses.
    EXPECT_STREQ(toString(PlatformValue::iOS), "IOS");
}

TEST(DeviceSignalsModelTest, DecodesWhatIsThereAndLeavesTheRestAbsent) {
    const auto model = DeviceSignalsModel::fromJson(platform::json::parse(
        R"({"platform":"IOS","secureHardwarePresent":true,"diskEncryptionType":"ALL_INTERNAL_VOLUMES",)"
        R"("osVersion":null,"somethingNew":{"a":1}})"));
    // Equality with a profile that has no osVersion shows that null was read as absent and that
    // the unfamiliar object was skipped.
    DeviceSignalsModel expected(PlatformValue::iOS, std::nullopt, std::nullopt);
    expected.secureHardwarePresent = true;
    expected.diskEncryptionType = DiskEncryptionValue::allInternal;
    EXPECT_EQ(model, expected);

    const auto attested = DeviceSignalsModel::fromJson(
        platform::json::parse(R"({"deviceAttestation":{"managementHint":"eyJ","level":2}})"));
    // Guards the dereferences below. The values in the attestation may be of different kinds, here
    // a text and an integer.
    ASSERT_TRUE(attested.deviceAttestation);
    EXPECT_EQ(attested.deviceAttestation->at("managementHint"), _VelkCodableArbitaryType("eyJ"));
    EXPECT_EQ(attested.deviceAttestation->at("level"), _VelkCodableArbitaryType(2));
}

// Enumerated texts are closed and case-sensitive, so "macos" fails although "MACOS" is valid.
// Nothing is converted: the text "true" is not a Boolean and 12 is not a text. Inside a free-form
// object integers are accepted, but the fraction 1.5 is refused.
TEST(DeviceSignalsModelTest, RejectsWrongKindsAndUnknownEnumerationTexts) {
    for (const char* bad : {
             R"({"screenLockType":"PIN"})",
             R"({"platform":"MACOS_X"})",
             R"({"platform":"macos"})",
             R"({"diskEncryptionType":1})",
             R"({"secureHardwarePresent":"true"})",
             R"({"osVersion":12})",
             R"({"deviceAttestation":["managementHint"]})",
             R"({"clientInstanceKey":{"x":1.5}})",
             R"([])",
         }) {
        EXPECT_THROW(DeviceSignalsModel::fromJson(platform::json::parse(bad)), platform::json::DecodingError) << bad;
    }
}

TEST(RequestableSignalTest, NamesMatchExactlyAndOnlyForRequestableMembers) {
    EXPECT_EQ(requestableSignalFromString("diskEncryptionType"), RequestableSignal::diskEncryptionType);
    EXPECT_EQ(requestableSignalFromString("clientInstanceVersion"), RequestableSignal::clientInstanceVersion);
    // "id" and "clientInstanceKey" are members of the profile, but they cannot be requested.
    for (const char* name : {"DiskEncryptionType", "id", "clientInstanceKey", ""}) {
        EXPECT_EQ(requestableSignalFromString(name), std::nullopt) << name;
    }
    // Every name is the profile key of the member it stands for.
    const auto everyKey = everyMemberFilled().toJson();
    // The full profile writes 20 keys. Without "id" and "clientInstanceKey", 18 remain, which is
    // the number expected here.
    EXPECT_EQ(allRequestableSignals().size(), 18u);
    for (auto signal : allRequestableSignals()) {
        EXPECT_TRUE(everyKey.contains(toString(signal))) << toString(signal);
        // Going from signal to name and back also rules out two signals sharing one name.
        EXPECT_EQ(requestableSignalFromString(toString(signal)), signal);
    }
}

// The remaining members are optional and start out empty, so a caller only sets what it wants to
// report.
TEST(DeviceSignalsTest, ADisplayNameAloneCarriesNothingElse) {
    const DeviceSignals signals("Ada's laptop");
    EXPECT_EQ(signals.displayName, "Ada's laptop");
    EXPECT_FALSE(signals.udid);
    EXPECT_FALSE(signals.deviceAttestation);
}

}  // namespace
}  // namespace velk::sdk::testing
