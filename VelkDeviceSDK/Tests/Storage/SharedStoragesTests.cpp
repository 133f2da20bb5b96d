/*
 * Exercises two byte storages against the platform layer, one over a keychain and one over user
 * defaults. The keychain fixture builds a keychain on a store picked by its subclass, installs it
 * as the process's standard one, then makes storages that work on it, so a test can query the same
 * items directly. The user defaults fixture has an XDG home of its own and checks the storage's
 * answers as well as the property list on disk. Both hand a recording logger to the storages,
 * because several failures are checked as a thrown error and as a log entry.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "SecureStorage/VelkSecureStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedKeychainStorage.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

using velk::storage::VelkSecureStorage;

class KeychainStorageTest : public ::testing::Test {
protected:
    // The store is a parameter so that derived fixtures can put a failing one underneath and keep
    // the rest of the setup.
    explicit KeychainStorageTest(std::shared_ptr<platform::KeychainStore> store = platform::makeInMemoryKeychainStore())
        : keychain_(std::make_shared<platform::Keychain>(std::move(store),
                                                         platform::AppMetadata::entitledKeychainAccessGroups())),
          installed_(keychain_) {}

    // The group reaches only the shared storage; the secure storage inside it gets none.
    // Construction throws for a group without entitlement, so tests of that case wrap this call in
    // thrownBy.
    std::shared_ptr<VelkSharedKeychainStorage> makeStorage(std::optional<std::string> group = std::nullopt) {
        return std::make_shared<VelkSharedKeychainStorage>(std::move(group),
                                                           std::make_shared<VelkSecureStorage>(std::nullopt), logger_);
    }

    // Looks past the storage under test, straight into the keychain. An account without items
    // gives an empty vector; a status other than success or not found fails the test, yet the
    // function still returns.
    std::vector<platform::KeychainItem> items(const std::string& account) {
        platform::KeychainQuery query;
        query.itemClass = platform::KeychainItemClass::genericPassword;
        query.service = "VelkSecureStorage";
        query.account = account;
        query.returnAttributes = true;
        query.returnData = true;
        // With a limit of one, a leftover duplicate would stay hidden and the check for exactly
        // one item would prove nothing.
        query.matchLimit = platform::kSecMatchLimitAll;
        std::vector<platform::KeychainItem> found;
        const platform::OSStatus status = keychain_->copyMatching(query, &found);
        // A non-fatal check, since the fatal ASSERT macros do not compile in a function that
        // returns a value.
        EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
        return found;
    }

    std::shared_ptr<platform::Keychain> keychain_;
    // Declared after keychain_, so it is built from a finished keychain and destroyed before that
    // pointer is released.
    platform::ScopedStandardKeychain installed_;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

TEST_F(KeychainStorageTest, KeepsOneItemPerKeyReadableAfterFirstUnlockOnThisDevice) {
    auto storage = makeStorage();
    EXPECT_EQ(storage->underlyingStorageDescription(), "Keychain");
    // The two values differ in length and content: after {1, 2, 3} and then {4, 5}, a read must
    // give exactly {4, 5}.
    storage->save(Bytes{1, 2, 3}, "totp-key");
    storage->save(Bytes{4, 5}, "totp-key");

    EXPECT_EQ(storage->data("totp-key"), (Bytes{4, 5}));
    auto stored = items("totp-key");
    ASSERT_EQ(stored.size(), 1u) << "a second save replaces the item";
    ASSERT_TRUE(stored[0].attributes);
    EXPECT_EQ(stored[0].attributes->accessible, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    EXPECT_FALSE(stored[0].attributes->accessControl) << "never behind biometry";
    // No group was asked for, so the item has to land in the first entitled group; the order of
    // that list matters here.
    EXPECT_EQ(stored[0].attributes->accessGroup, platform::AppMetadata::entitledKeychainAccessGroups().front());

    storage->deleteWith("totp-key");
    storage->deleteWith("totp-key");  // a key that holds nothing is no error
    EXPECT_TRUE(items("totp-key").empty());
}

TEST_F(KeychainStorageTest, MissingKeyReadsAsNoValueWithoutAnError) {
    auto storage = makeStorage();
    EXPECT_EQ(storage->data("absent-key"), std::nullopt);
    // Absence is an ordinary answer and must leave no error in the log. The locked keychain test
    // covers the opposite case, where the same call throws.
    EXPECT_FALSE(logger_->contains(VelkLoggerLogLevel::error, "Keychain storage error"));
}

TEST_F(KeychainStorageTest, AccessGroupIsCheckedAtConstruction) {
    // An entitled group and the default group both work; any other group is the entitlement error.
    EXPECT_NO_THROW(makeStorage(platform::AppMetadata::keychainAccessGroup()));
    EXPECT_NO_THROW(makeStorage(std::nullopt));

    // The constructor reports its failure as a DeviceAuthenticatorError, while save and data throw
    // a plain StorageError. thrownBy catches just the type it is given, so these tests also pin
    // which layer's error comes out.
    auto error = thrownBy<DeviceAuthenticatorError>([&] { makeStorage("XXXXXXXXXX.group.not.ours"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->debugDescription(), "storageError(missingAppGroupEntitlement)");
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Keychain storage error",
                                  "Failed to create keychain storage error: "));
}

class FailingKeychainStorageTest : public KeychainStorageTest {
protected:
    // Reads go through to an empty in-memory store, while writes come back as errSecIO.
    FailingKeychainStorageTest() : KeychainStorageTest(std::make_shared<ReadOnlyKeychainStore>()) {}
};

TEST_F(FailingKeychainStorageTest, OtherFailuresBecomeGeneralStorageErrorsWithTheKeychainMessage) {
    auto storage = makeStorage();  // the probe only reads
    auto error = thrownBy<StorageError>([&] { storage->save(Bytes{1}, "k"); });
    ASSERT_TRUE(error);
    // The expected text is computed from the status, so the test ties the error to errSecIO
    // without fixing the wording of the message.
    EXPECT_EQ(*error, StorageError::generalStorageError(platform::keychainStatusMessage(platform::errSecIO)));
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Keychain storage error",
                                  "Keychain storage can't save data for key: k, error: generalStorageError("));
}

// A keychain whose master key cannot be reached: a read fails, it never reads as "nothing stored".
class LockedKeychainStorageTest : public KeychainStorageTest {
protected:
    LockedKeychainStorageTest() : KeychainStorageTest(std::make_shared<LockedKeychainStore>()) {}
};

TEST_F(LockedKeychainStorageTest, AReadThatFailsIsAnErrorNotAMissingKey) {
    // This call stands outside thrownBy, so the constructor has to get through although the
    // keychain refuses each operation: a locked keychain must not pass for a missing entitlement.
    auto storage = makeStorage();
    auto error = thrownBy<StorageError>([&] { (void)storage->data("k"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, StorageError::generalStorageError(
                          platform::keychainStatusMessage(platform::errSecInteractionNotAllowed)));
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Keychain storage error",
                                  "Keychain storage can't retrieve data for key: k, error: generalStorageError("));
}

class UserDefaultsStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<VelkSharedUserDefaultsStorage> makeStorage(std::optional<std::string> group) {
        return std::make_shared<VelkSharedUserDefaultsStorage>(group, logger_);
    }

    // Declared first, so the private home is in place before the other members are built and goes
    // away after them.
    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    const std::string group_ = platform::AppMetadata::applicationGroup();
};

TEST_F(UserDefaultsStorageTest, KeepsBytesAsDataObjectsInTheGroupSuite) {
    auto storage = makeStorage(group_);
    EXPECT_EQ(storage->sharedAccessId(), group_);
    EXPECT_EQ(storage->underlyingStorageDescription(), "UserDefaults");

    // The bytes 0 and 0xFF would not survive handling as a C string or as UTF-8 text, so they show
    // that the value is kept as raw data.
    storage->setData(Bytes{0, 1, 0xFF}, "DeviceEnrollment_o1");
    storage->setData(Bytes{'x'}, "AuthenticatorPolicy_o1");
    EXPECT_EQ(storage->data("DeviceEnrollment_o1"), (Bytes{0, 1, 0xFF}));

    // What the other process of the group reads: the suite's file in the group's container, the value a
    // data object.
    auto path = platform::UserDefaults::persistentDomainPath(group_);
    ASSERT_TRUE(path);
    // Nothing flushes between setData and this read, so the file must already be written when
    // setData returns.
    const Bytes bytes = quarnel::testsupport::readBinaryFile(*path);
    auto parsed = platform::plist::parse(bytes);
    ASSERT_TRUE(parsed) << parsed.error().description();
    auto dictionary = parsed.value().ifDictionary();
    ASSERT_TRUE(dictionary);
    // A value of the wrong kind falls back to empty bytes and shows up as a mismatch instead of a
    // null dereference.
    EXPECT_EQ(
        dictionary->at("DeviceEnrollment_o1").ifBytes() ? *dictionary->at("DeviceEnrollment_o1").ifBytes() : Bytes{},
        (Bytes{0, 1, 0xFF}));
    // A second storage object over the same group must see what the first one wrote.
    EXPECT_EQ(makeStorage(group_)->data("AuthenticatorPolicy_o1"), (Bytes{'x'}));

    // Two keys are stored and one matches; it comes back whole, with its prefix still on.
    EXPECT_EQ(storage->keys("DeviceEnrollment_"), std::vector<std::string>{"DeviceEnrollment_o1"});
    // The empty prefix matches every key. Searching the list keeps the test independent of key
    // order and of other entries in the suite.
    auto all = storage->keys("");
    EXPECT_NE(std::find(all.begin(), all.end(), "AuthenticatorPolicy_o1"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "DeviceEnrollment_o1"), all.end());

    storage->removeData("DeviceEnrollment_o1");
    storage->removeData("DeviceEnrollment_o1");  // nothing there: no error
    EXPECT_EQ(storage->data("DeviceEnrollment_o1"), std::nullopt);
}

TEST_F(UserDefaultsStorageTest, ValueOfAnotherKindReadsAsMissing) {
    auto storage = makeStorage(group_);
    // Written through the suite itself, because the storage's setData takes only bytes and could
    // not produce a text value.
    ASSERT_TRUE(platform::UserDefaults::suite(group_)->setObject(platform::Value("text"), "not-data"));
    EXPECT_EQ(storage->data("not-data"), std::nullopt);
}

TEST_F(UserDefaultsStorageTest, GroupWithoutContainerIsTheEntitlementError) {
    auto error = thrownBy<DeviceAuthenticatorError>([&] { makeStorage("XXXXXXXXXX.group.not.ours"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->debugDescription(), "storageError(missingAppGroupEntitlement)");
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Create storage failed",
                                  "Failed to create UserDefaults storage - storageError(missingAppGroupEntitlement)"));
}

TEST_F(UserDefaultsStorageTest, WriteThatCannotReachTheDiskFailsInsteadOfBeingLost) {
    auto storage = makeStorage(group_);
    // This first write has to succeed: it leaves an entry for the removal at the end to act on.
    storage->setData(Bytes{1}, "kept");
    // A folder where the suite's file belongs: the file can no longer be replaced.
    auto path = platform::UserDefaults::persistentDomainPath(group_);
    ASSERT_TRUE(path);
    // The file has to go first, since a directory cannot be created under a name that a file
    // holds.
    std::filesystem::remove(*path);
    std::filesystem::create_directory(*path);

    auto written = thrownBy<DeviceAuthenticatorError>([&] { storage->setData(Bytes{2}, "new"); });
    ASSERT_TRUE(written) << "a write that did not happen must not look like one that did";
    ASSERT_TRUE(written->storageErrorValue());
    // Only the kind is compared, so the test does not depend on the message.
    EXPECT_EQ(written->storageErrorValue()->kind(), StorageError::Kind::generalStorageError);
    // Removal has to rewrite the file too. The key must be one that exists, because removing an
    // absent key is no error.
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { storage->removeData("kept"); }));
}

}  // namespace
}  // namespace velk::sdk::testing
