/*
 * Checks the JSON form of the User and Org records against a second implementation, Python's json,
 * as well as against itself. Encoded records are written to temporary files and compared by a
 * script with the expected text, and files the script writes are decoded and checked field by
 * field. Both directions go through runPeer, which turns the script's exit status into a test
 * result. The last test feeds in malformed texts and expects a DecodingError for each.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Json.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using velk::sdk::UserVerificationPolicySetting;

::testing::AssertionResult runPeer(std::vector<std::string> arguments) {
    // Callers pass just the script's own arguments: {"equal", a, b} becomes interpreter, script,
    // "equal", a, b. The vector is taken by value, so the caller's copy is unchanged.
    arguments.insert(arguments.begin(), {VELK_PYTHON, testDataPath("records_peer.py").string()});
    // The error output is merged so that a Python traceback shows up in the assertion's failure
    // message.
    const auto result = runCommand(arguments, ErrorOutput::merge);
    if (!result.succeeded()) {
        return ::testing::AssertionFailure() << "python (" << result.exitStatus << "): " << result.output;
    }
    return ::testing::AssertionSuccess();
}

// Python's json finds in each of our encodings the value of its expected text.
::testing::AssertionResult pythonReadsAs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Must stay alive until runPeer has returned, since the script opens the files by path.
    const TemporaryDirectory folder("quarnel-records");
    std::vector<std::string> arguments{"equal"};
    // The script receives a flat list in which each encoding is followed directly by its expected
    // text: ours-0, expected-0, ours-1, expected-1. Keep the two push_back calls in this order.
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const auto ours = folder / ("ours-" + std::to_string(index) + ".json");
        const auto expected = folder / ("expected-" + std::to_string(index) + ".json");
        writeTextFile(ours, pairs[index].first);
        writeTextFile(expected, pairs[index].second);
        arguments.push_back(ours.string());
        arguments.push_back(expected.string());
    }
    return runPeer(arguments);
}

// Sets the optional fields and leaves isEncrypted, version and hasUserVerificationKey at their
// defaults, which the expected JSON shows as true, 1 and false.
User fullUser() {
    User user;
    user.userId = "00u1";
    user.userName = "Ada";
    user.userEmail = "ada@example.com";
    user.usesVanityOrg = true;
    // The outer braces initialise the optional and the inner ones the list. The order of the signs
    // is kept in the JSON, so it matters for the comparison.
    user.currentWarningSigns = {{WarningSign::requiredUVNotEnabled, WarningSign::requiredUVNotSupported}};
    user.ignoredWarningSigns = {{WarningSign::preferredUVNotEnabled}};
    user.enrollmentURL = "https://acme.example.com/path";
    return user;
}

Org fullOrg() {
    Org org;
    org.orgId = "00o1";
    org.orgHost = "acme.example.com";
    // The zero byte would cut short any handling as a C string, and 0xff exercises the high bit.
    // The last three bytes, 47 00 ff, become "RwD/", whose slash shows the standard Base64
    // alphabet and not the URL one.
    org.orgLogo = {0x89, 'P', 'N', 'G', 0x00, 0xff};
    org.vanityOrgHost = "login.acme.com";
    org.uvSetting = UserVerificationPolicySetting(UserVerificationPolicySetting::Kind::required);
    org.uvSettingLastFetchTime = platform::Date::fromTimeIntervalSinceReferenceDate(60);  // 2001-01-01 00:01:00 UTC
    org.defaultAccountUserId = "00u1";
    return org;
}

// Unset optionals must be absent from the JSON rather than null, while plain fields are written
// even when empty: the minimal user still has "userName": "" and the minimal org "orgLogo": "".
TEST(AccountRecordsTest, PythonReadsOurRecordsWithOptionalsLeftOut) {
    User minimalUser;
    minimalUser.userId = "00u2";
    minimalUser.userEmail = "b@example.com";
    minimalUser.hasUserVerificationKey = true;
    Org minimalOrg;
    minimalOrg.orgId = "00o2";
    minimalOrg.orgHost = "b.example.com";
    // Differs from minimalOrg in the setting alone. A setting the application doesn't know is
    // written back as its original text.
    Org unknownSetting = minimalOrg;
    unknownSetting.uvSetting = UserVerificationPolicySetting::unknown("Sometimes");

    EXPECT_TRUE(pythonReadsAs({
        {fullUser().encode(),
         R"({"isEncrypted": true, "version": 1, "userId": "00u1", "userName": "Ada", "userEmail": "ada@example.com",
             "usesVanityOrg": true, "hasUserVerificationKey": false,
             "currentWarningSigns": ["requiredUVNotEnabled", "requiredUVNotSupported"],
             "ignoredWarningSigns": ["preferredUVNotEnabled"], "enrollmentURL": "https://acme.example.com/path"})"},
        {minimalUser.encode(),
         R"({"isEncrypted": true, "version": 1, "userId": "00u2", "userName": "", "userEmail": "b@example.com",
             "usesVanityOrg": false, "hasUserVerificationKey": true})"},
        {fullOrg().encode(),
         R"({"isEncrypted": true, "version": 1, "orgId": "00o1", "orgHost": "acme.example.com",
             "orgLogo": "iVBORwD/", "vanityOrgHost": "login.acme.com", "uvSetting": "required",
             "uvSettingLastFetchTime": 60, "defaultAccountUserId": "00u1"})"},
        {minimalOrg.encode(),
         R"({"isEncrypted": true, "version": 1, "orgId": "00o2", "orgHost": "b.example.com", "orgLogo": "",
             "vanityOrgHost": ""})"},
        {unknownSetting.encode(),
         R"({"isEncrypted": true, "version": 1, "orgId": "00o2", "orgHost": "b.example.com", "orgLogo": "",
             "vanityOrgHost": "", "uvSetting": "Sometimes"})"},
    }));
}

// A round trip can't notice a mistake that encode and decode share, such as a misspelt key. The
// comparisons with Python cover that.
TEST(AccountRecordsTest, RecordsSurviveTheirOwnEncoding) {
    EXPECT_EQ(User::decode(fullUser().encode()), fullUser());
    EXPECT_EQ(Org::decode(fullOrg().encode()), fullOrg());
}

TEST(AccountRecordsTest, ReadsRecordsThatPythonWrote) {
    const TemporaryDirectory folder("quarnel-records");
    // The reads below need these files, so the test stops here if the script failed.
    ASSERT_TRUE(runPeer({"write", folder.path().string()}));

    const auto user = User::decode(readTextFile(folder / "user-full.json"));
    EXPECT_EQ(user.userName, "Ada \u00e9");
    EXPECT_TRUE(user.usesVanityOrg);
    EXPECT_EQ(user.currentWarningSigns,
              (std::vector<WarningSign>{WarningSign::requiredUVNotEnabled, WarningSign::requiredUVNotSupported}));
    EXPECT_EQ(user.ignoredWarningSigns, std::vector<WarningSign>{WarningSign::preferredUVNotEnabled});
    EXPECT_EQ(user.enrollmentURL, "https://acme.example.com/a/b");

    // Without the sign lists, and with null for an optional.
    const auto minimal = User::decode(readTextFile(folder / "user-minimal.json"));
    // A default User has true and 1 in these fields, so false and 2 can only have come from the
    // file.
    EXPECT_FALSE(minimal.isEncrypted);
    EXPECT_EQ(minimal.version, 2);
    // A missing list stays unset and does not turn into an empty one, so "not recorded" and "no
    // signs" remain distinct.
    EXPECT_FALSE(minimal.currentWarningSigns.has_value());
    EXPECT_FALSE(minimal.ignoredWarningSigns.has_value());
    EXPECT_FALSE(minimal.enrollmentURL.has_value());

    const auto org = Org::decode(readTextFile(folder / "org-full.json"));
    // Covers each possible byte once. 256 is 85 groups of three plus one byte, so the Base64 text
    // also ends in padding.
    platform::Bytes everyByte;
    for (int value = 0; value < 256; ++value) everyByte.push_back(static_cast<std::uint8_t>(value));
    EXPECT_EQ(org.orgLogo, everyByte);
    EXPECT_EQ(org.uvSetting, UserVerificationPolicySetting(UserVerificationPolicySetting::Kind::required));
    // The file counts from 2001 and this constructor from 1970. 2001 began at 978307200, so the
    // expected value is 60.25 seconds later. A quarter is exact in binary, which makes the
    // equality check reliable.
    EXPECT_EQ(org.uvSettingLastFetchTime, platform::Date(978307260.25));
    EXPECT_EQ(org.defaultAccountUserId, "00u1");

    const auto other = Org::decode(readTextFile(folder / "org-minimal.json"));
    EXPECT_TRUE(other.orgLogo.empty());
    // An assertion, because the next lines dereference the optional.
    ASSERT_TRUE(other.uvSetting.has_value());
    EXPECT_EQ(other.uvSetting->kind(), UserVerificationPolicySetting::Kind::unknown);
    EXPECT_EQ(other.uvSetting->text(), "Sometimes");
    EXPECT_FALSE(other.uvSettingLastFetchTime.has_value());
}

// The two prefixes are valid but left open, and each case completes one with a single fault.
// Unlike an unknown verification setting, which is kept as text, one unknown warning sign rejects
// the whole record.
TEST(AccountRecordsTest, UnreadableRecordsAreRefusedWhole) {
    const std::string user =
        R"({"isEncrypted":true,"version":1,"userId":"u","userName":"n","userEmail":"e","usesVanityOrg":false,)"
        R"("hasUserVerificationKey":false)";
    const std::string org = R"({"isEncrypted":true,"version":1,"orgId":"o","orgHost":"h","vanityOrgHost":"v",)";
    // Types are strict: 1 does not pass for true, and 1.5 is not cut down to version 1.
    const std::vector<std::pair<const char*, std::string>> users{
        {"unknown sign", user + R"(,"currentWarningSigns":["requiredUVNotEnabled","uvSomething"]})"},
        {"sign of another kind", user + R"(,"ignoredWarningSigns":[1]})"},
        {"signs not a list", user + R"(,"currentWarningSigns":"requiredUVNotEnabled"})"},
        {"missing required field", R"({"isEncrypted":true,"version":1,"userId":"u"})"},
        {"Boolean as number", R"({"isEncrypted":1,"version":1,"userId":"u","userName":"n","userEmail":"e",)"
                              R"("usesVanityOrg":false,"hasUserVerificationKey":false})"},
        {"version as real", R"({"isEncrypted":true,"version":1.5,"userId":"u","userName":"n","userEmail":"e",)"
                            R"("usesVanityOrg":false,"hasUserVerificationKey":false})"},
        {"not an object", "[]"},
        {"not JSON", "{"},
    };
    for (const auto& [what, text] : users) {
        EXPECT_THROW(User::decode(text), platform::json::DecodingError) << what;
    }
    // The org prefix ends in a comma. The "logo missing" case drops it before closing the object,
    // so the text is valid JSON and is refused for the absent field, not for its syntax.
    const std::vector<std::pair<const char*, std::string>> orgs{
        {"logo not Base64", org + R"("orgLogo":"***"})"},
        {"logo missing", org.substr(0, org.size() - 1) + "}"},
        {"setting not text", org + R"("orgLogo":"","uvSetting":true})"},
        {"fetch time as text", org + R"("orgLogo":"","uvSettingLastFetchTime":"60"})"},
    };
    for (const auto& [what, text] : orgs) {
        EXPECT_THROW(Org::decode(text), platform::json::DecodingError) << what;
    }
}

}  // namespace
}  // namespace quarnel
