/*
 * Tests a set of small value types: the transaction type bit set, enumerations read from text or
 * integers, storage versions and options, push tokens, enrollment parameters, tokens with their
 * generators, and a property guarded by a lock. Within a test, later checks may build on changes
 * made by earlier ones, as in the bit set and enrollment parameter tests, but nothing is carried
 * from one test to the next. Only the last test starts threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Constants.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentParameters.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedStorageManagerConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/DeviceSDKStorageVersion.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ThreadSafeProperty.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Token.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace velk::sdk {
namespace {

TEST(TransactionTypeTest, SetOperationsWorkOnTheRawBits) {
    // LOGIN is bit value 1 and CIBA is 2, so the two together have raw value 3.
    TransactionType both{TransactionType::LOGIN, TransactionType::CIBA};
    EXPECT_EQ(both.rawValue(), 3);
    EXPECT_TRUE(both.contains(TransactionType::LOGIN));
    EXPECT_TRUE(both.contains(TransactionType::CIBA));
    EXPECT_TRUE(TransactionType::LOGIN.isSubset(both));
    EXPECT_TRUE(both.isSuperset(TransactionType::CIBA));
    EXPECT_TRUE(TransactionType::LOGIN.isDisjoint(TransactionType::CIBA));
    // In raw bits, 3 ^ 1 = 2 and 3 & 6 = 2. The bit of value 4 in 6 is not set in both, so it
    // drops out of the intersection.
    EXPECT_EQ(both ^ TransactionType::LOGIN, TransactionType::CIBA);
    EXPECT_EQ(both & TransactionType(6), TransactionType::CIBA);

    // remove returns the member it took out, or nullopt if it was not there. The second remove
    // below therefore returns nullopt and leaves the raw value at 1.
    EXPECT_EQ(both.remove(TransactionType::CIBA), TransactionType::CIBA);
    EXPECT_EQ(both.rawValue(), 1);
    EXPECT_EQ(both.remove(TransactionType::CIBA), std::nullopt);
    // update returns the member that was already present, or nullopt if it was newly added. The
    // bit is set afterwards in both cases, which takes the raw value from 1 back to 3.
    EXPECT_EQ(both.update(TransactionType::LOGIN), TransactionType::LOGIN);
    EXPECT_EQ(both.update(TransactionType::CIBA), std::nullopt);
    EXPECT_EQ(both.rawValue(), 3);

    TransactionType none;
    EXPECT_TRUE(none.isEmpty());
    // insert reports whether the bit was new, so repeating it gives false and changes nothing.
    EXPECT_TRUE(none.insert(TransactionType::CIBA));
    EXPECT_FALSE(none.insert(TransactionType::CIBA));
    EXPECT_EQ(none, TransactionType(2));
    // Unknown bits are kept and take part.
    EXPECT_FALSE(TransactionType(8).isSubset(both));
}

TEST(WireEnumerationTest, ParseExactlyAndNeverFail) {
    using UV = UserVerificationChallengeRequirement;
    // Only the exact upper-case words are recognised. Other text, including an empty string or a
    // leading blank, gives unknown instead of an error, so an unfamiliar value from the server
    // cannot stop parsing.
    const std::pair<const char*, UV> requirements[] = {
        {"NONE", UV::none},           {"DISCOURAGED", UV::discouraged},
        {"PREFERRED", UV::preferred}, {"REQUIRED", UV::required},
        {"required", UV::unknown},    {"Required", UV::unknown},
        {"unknown", UV::unknown},     {"", UV::unknown},
        {" REQUIRED", UV::unknown},
    };
    for (const auto& [text, expected] : requirements) {
        SCOPED_TRACE(text);
        EXPECT_EQ(userVerificationChallengeRequirementFromRawValue(text), expected);
    }
    // Raw values are lower case, so parsing one back gives unknown.
    EXPECT_STREQ(rawValue(UV::required), "required");
    EXPECT_EQ(userVerificationChallengeRequirementFromRawValue(rawValue(UV::preferred)), UV::unknown);

    const std::pair<const char*, _UserMediationType> mediations[] = {
        {"NONE", _UserMediationType::none},         {"OPTIONAL", _UserMediationType::optional},
        {"REQUIRED", _UserMediationType::required}, {"required", _UserMediationType::unknown},
        {"none", _UserMediationType::unknown},      {"unknown", _UserMediationType::unknown},
    };
    for (const auto& [text, expected] : mediations) {
        SCOPED_TRACE(text);
        EXPECT_EQ(userMediationTypeFromRawValue(text), expected);
    }
    EXPECT_STREQ(rawValue(_UserMediationType::unknown), "unknown");
    // Here the raw value of a known kind is the upper-case wire text, so unlike the requirement
    // type above, OPTIONAL parses back to optional.
    EXPECT_STREQ(rawValue(_UserMediationType::optional), "OPTIONAL");
}

TEST(WireEnumerationTest, MethodKindsKeepTheirJsonForms) {
    EXPECT_EQ(authenticatorMethodFromJson(nlohmann::json("signed_nonce")), AuthenticatorMethod::Kind::signedNonce);
    EXPECT_EQ(authenticatorMethodFromJson(nlohmann::json("totp")), AuthenticatorMethod::Kind::totp);
    // An unrecognised name keeps its spelling, so writing it out gives the same JSON string that
    // came in.
    const auto shouting = authenticatorMethodFromJson(nlohmann::json("SIGNED_NONCE"));
    EXPECT_EQ(shouting, AuthenticatorMethod::unknown("SIGNED_NONCE"));
    // Having the text of a known method is not enough: a value made as unknown stays different
    // from the real kind.
    EXPECT_NE(AuthenticatorMethod::unknown("push"), AuthenticatorMethod(AuthenticatorMethod::Kind::push));
    EXPECT_EQ(nlohmann::json(shouting).dump(), "\"SIGNED_NONCE\"");
    EXPECT_THROW(authenticatorMethodFromJson(nlohmann::json(1)), platform::json::DecodingError);

    // This type is stored as an integer from 0 to 3, and each value must survive reading and
    // writing unchanged.
    for (std::int64_t raw : {0, 1, 2, 3}) {
        const auto type = authenticationMethodTypeFromJson(nlohmann::json(raw));
        EXPECT_EQ(nlohmann::json(type), nlohmann::json(raw));
    }
    EXPECT_EQ(authenticationMethodTypeFromJson(nlohmann::json(2)), AuthenticationMethodType::signedNonce);
    // Unlike the method names, this type has no unknown fallback, so other values throw. 1.0 is
    // refused because the parser stores it as a floating-point number, and true is not taken as 1.
    for (const char* bad : {"4", "-1", "\"1\"", "true", "1.0", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(authenticationMethodTypeFromJson(nlohmann::json::parse(bad)), platform::json::DecodingError);
    }
    // The raw value function reports the same bad number by returning no value instead of
    // throwing.
    EXPECT_FALSE(authenticationMethodTypeFromRawValue(4));
}

TEST(StorageVersionTest, StepsByRawValue) {
    using V = DeviceSDKStorageVersion;
    // The raw values are -1, 1 and 2. The gap at 0 is what makes the stepping below irregular.
    EXPECT_EQ(versionFromRawValue<V>(-1), V::unknown);
    EXPECT_EQ(versionFromRawValue<V>(1), V::v1);
    EXPECT_EQ(versionFromRawValue<V>(2), V::v2);
    EXPECT_FALSE(versionFromRawValue<V>(0));
    EXPECT_FALSE(versionFromRawValue<V>(3));
    EXPECT_LT(V::unknown, V::v1);
    EXPECT_LT(V::v1, V::v2);
    // The distance is the difference of raw values, 2 - (-1) = 3, although only two versions
    // follow unknown.
    EXPECT_EQ(distance(V::unknown, V::v2), 3);
    EXPECT_EQ(advanced(V::v1, 1), V::v2);
    // 2 + 1 = 3 belongs to no version, so the result falls back to unknown.
    EXPECT_EQ(advanced(V::v2, 1), V::unknown);
    EXPECT_EQ(advanced(V::unknown, 1), V::unknown);  // nothing has raw value 0
    EXPECT_EQ(advanced(V::unknown, 2), V::v1);
    EXPECT_EQ(nextVersion(V::v1), V::v2);
    EXPECT_EQ(nextVersion(V::v2), V::unknown);
    // Stepping from unknown by one gives raw value 0 and so unknown again. A migration loop that
    // started at unknown and used nextVersion would never reach v1.
    EXPECT_EQ(nextVersion(V::unknown), V::unknown);
    EXPECT_STREQ(toString(V::v2), "v2");
    EXPECT_STREQ(toString(V::unknown), "unknown");
}

TEST(StorageConfigTest, KeychainGroupFallsBackToTheApplicationGroup) {
    const auto sqlite = VelkStorageOption::sqlite({true, false});
    // The fifth argument is the optional keychain group. When it is nullopt, the application group
    // before it is used, and when it is given, as below, it wins.
    VelkSharedStorageManagerConfig withoutGroup(sqlite, VelkStorageOption::userDefaults(), std::nullopt, "group.app",
                                                std::nullopt, true, nullptr);
    EXPECT_EQ(withoutGroup.keychainAccessGroupId, "group.app");
    VelkSharedStorageManagerConfig withGroup(sqlite, sqlite, std::vector<VelkStorageOption>{}, "group.app",
                                             "group.keys", false, nullptr);
    EXPECT_EQ(withGroup.keychainAccessGroupId, "group.keys");

    // Two sqlite options are equal only if their settings match too. With both settings off, the
    // option still differs from userDefaults, because the kind of storage counts as well.
    EXPECT_EQ(VelkStorageOption::sqlite({true, false}), VelkStorageOption::sqlite({true, false}));
    EXPECT_NE(VelkStorageOption::sqlite({true, false}), VelkStorageOption::sqlite({true, true}));
    EXPECT_NE(VelkStorageOption::sqlite({false, false}), VelkStorageOption::userDefaults());
    EXPECT_EQ(VelkStorageOption::userDefaults(), VelkStorageOption::userDefaults());
}

TEST(SmallValuesTest, PushTokenTextAndEnrollmentOptions) {
    // Each byte becomes two lower-case hex digits and leading zeros are kept, so 0x0f gives 0f and
    // four bytes give eight characters. A string token passes through with its case unchanged.
    EXPECT_EQ(DeviceToken::tokenData({0x00, 0x0f, 0xa0, 0xff}).pushTokenText(), "000fa0ff");
    EXPECT_EQ(DeviceToken::tokenString("AbC").pushTokenText(), "AbC");
    EXPECT_EQ(DeviceToken::empty().pushTokenText(), "");

    EnrollmentParameters parameters(DeviceToken::empty());
    EXPECT_FALSE(parameters.enrollUserVerificationKey());
    EXPECT_FALSE(parameters.userVerificationSettings());
    EXPECT_FALSE(parameters.isCIBAEnabled());
    // The same name reads the flag when called without arguments. With arguments it sets the flag
    // and the biometric settings together.
    parameters.enrollUserVerificationKey(true, BiometricEnrollmentSettings{});
    parameters.setCIBAEnabled(true);
    EXPECT_EQ(parameters.enrollUserVerificationKey(), true);
    // The settings were default-constructed, so this fixes the default access control flags at 8.
    EXPECT_EQ(parameters.userVerificationSettings()->accessControlFlags, 8u);
    EXPECT_TRUE(parameters.isCIBAEnabled());

    EXPECT_STREQ(Constants::sdkName, "VelkDeviceSDK");
    EXPECT_STREQ(Constants::sdkVersion, "0.0.1");
}

TEST(SmallValuesTest, TokensCompareNameIssuerAndGenerator) {
    // Only the period and the first secret byte vary, so a comparison below differs from the token
    // in one place at a time. The result of make is dereferenced unchecked, so the arguments must
    // be ones that it accepts.
    auto generator = [](double period, std::uint8_t secretByte) {
        return *Generator::make(Generator::Factor::timer(period), platform::Bytes{secretByte, 2, 3},
                                Generator::Algorithm::sha1, 6);
    };
    const Token token{"", "", generator(30, 1)};
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(token, (Token{"", "", generator(30, 1)}));
    EXPECT_NE(token, (Token{"", "", generator(60, 1)}));
    EXPECT_NE(token, (Token{"", "", generator(30, 9)}));
    EXPECT_NE(token, (Token{"name", "", generator(30, 1)}));
}

// Readers always get a whole value, written under the property's own lock (runs under ThreadSanitizer).
TEST(ThreadSafePropertyTest, ReadersSeeWholeValuesWhileWritersReplaceThem) {
    // The starting value already has sixteen equal elements, so a reader that runs before any
    // writer passes the same check.
    ThreadSafeProperty<std::vector<int>> property(std::vector<int>(16, 0));
    // Atomic because both readers may set it at the same time.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int writer = 1; writer <= 2; ++writer) {
        threads.emplace_back([&property, writer] {
            // Each write stores sixteen copies of one number, for example sixteen 6s for writer 2
            // in round 3. A mixture of two writes would show up as unequal elements or a wrong
            // size.
            for (int round = 0; round < 1000; ++round) property.setWrappedValue(std::vector<int>(16, writer * round));
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&property, &torn] {
            for (int round = 0; round < 1000; ++round) {
                // The value is copied into a local, so the count below works on data that no
                // writer can change.
                const auto value = property.wrappedValue();
                // The size is tested first, so front() is not reached on an empty vector.
                if (value.size() != 16 || std::count(value.begin(), value.end(), value.front()) != 16) torn = true;
            }
        });
    }
    // The threads hold references to property and torn, so they must finish before the results are
    // read and the locals are destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    // Which write comes last depends on scheduling, so only the size can be checked.
    EXPECT_EQ(property.wrappedValue().size(), 16u);
}

}  // namespace
}  // namespace velk::sdk
