/*
 * Checks what VelkSecureStorage writes, reads, lists and deletes, and the error codes it throws.
 * The fixture installs an in-memory keychain as the standard one, so a test can act through the
 * storage object and then look at the same items directly in the keychain. Failures arrive as
 * exceptions, which codeOf() turns into numbers to compare. Biometric tests put a scripted
 * provider in place of the user, and the last test swaps the in-memory store for an SQLite file to
 * check persistence.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/AppMetadata.h"
#include "Platform/Keychain.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "SecureStorage/VelkSecureStorage.h"

namespace velk::storage {
namespace {

using platform::Bytes;
using platform::bytesFromString;
using platform::Keychain;
using platform::KeychainQuery;

// Not among the entitled groups, so the storage must refuse it with a missing-entitlement error.
constexpr const char* kForeignGroup = "OTHERTEAM1.group.someone.else";

// Each test gets a new fixture object and so starts with an empty keychain. The member order
// matters: installed_ is initialised from keychain_, and storage_ is built once that keychain is
// the standard one.
class VelkSecureStorageTest : public ::testing::Test {
protected:
    // Runs body and answers the store's error code, or 1 when nothing was thrown.
    template <class Body>
    static std::int64_t codeOf(Body body) {
        // The 1 stands for success, so a test that expects 1 asserts that the call did not throw.
        // An exception of another type is not caught here and fails the test.
        try {
            body();
        } catch (const SecureStorageError& error) {
            EXPECT_EQ(error.domain(), "com.velk.securestorage");
            return error.code();
        }
        return 1;
    }

    // The item of a key as the keychain holds it.
    platform::KeychainAttributes storedAttributes(const std::string& key) {
        // Asks the keychain itself, bypassing the storage class, so the service name here must
        // match the one the storage writes under. Without a match the empty attributes are
        // returned, which lets the caller's comparisons fail instead of indexing an empty vector.
        KeychainQuery query;
        query.itemClass = platform::kSecClassGenericPassword;
        query.service = "VelkSecureStorage";
        query.account = key;
        query.returnAttributes = true;
        std::vector<platform::KeychainItem> items;
        EXPECT_EQ(keychain_->copyMatching(query, &items), platform::errSecSuccess);
        return items.empty() ? platform::KeychainAttributes{} : *items[0].attributes;
    }

    std::shared_ptr<Keychain> keychain_ = std::make_shared<Keychain>(
        platform::makeInMemoryKeychainStore(), platform::AppMetadata::entitledKeychainAccessGroups());
    platform::ScopedStandardKeychain installed_{keychain_};
    VelkSecureStorage storage_{std::nullopt};
};

TEST_F(VelkSecureStorageTest, SettingAKeyTwiceReplacesItsValue) {
    storage_.set("first", "token");
    storage_.set("second", "token");
    EXPECT_EQ(storage_.get("token", std::nullopt), "second");
    // A single entry shows that the second write replaced the item rather than adding another.
    EXPECT_EQ(storage_.getStoredKeys(std::nullopt), std::vector<std::string>{"token"});

    storage_.set(Bytes{0x01, 0x02}, "token", false, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(storage_.getData("token", std::nullopt), (Bytes{0x01, 0x02}));
    // Replacing has to change the protection as well as the bytes: the earlier writes named no
    // accessibility and so had the default, which the "plain" case below shows to be a different
    // one.
    EXPECT_EQ(storedAttributes("token").accessible, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
}

TEST_F(VelkSecureStorageTest, ProtectionOfWrittenItems) {
    using platform::SecAccessControlCreateFlags;
    // One way of writing an item and the protection it must end up with. Password and biometrics
    // are independent inputs whose flags combine: 0x80000000 for the password and 0x4018 for
    // biometrics give 0x80004018 together. Without an accessibility of its own, a case expects
    // thisDevice.
    struct Case {
        const char* key;
        std::optional<std::string> password;
        bool behindBiometrics;
        std::optional<platform::KeychainAccessibility> accessibility;
        std::optional<SecAccessControlCreateFlags> flags;  // none: a plain accessibility attribute
        platform::KeychainAccessibility expectedAccessibility;
    };
    const auto thisDevice = platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
    const auto afterUnlock = platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    const Case cases[] = {
        {"plain", std::nullopt, false, std::nullopt, std::nullopt, thisDevice},
        {"plain-given", std::nullopt, false, afterUnlock, std::nullopt, afterUnlock},
        {"biometric", std::nullopt, true, std::nullopt, 0x4018, thisDevice},
        {"biometric-given", std::nullopt, true, afterUnlock, 0x4018, afterUnlock},
        {"password", "pw", false, std::nullopt, 0x80000000, thisDevice},
        {"password-given", "pw", false, afterUnlock, 0x80000000, afterUnlock},
        {"password-biometric", "pw", true, std::nullopt, 0x80004018, thisDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The password belongs to the storage object, so each case needs its own; the cases share
        // the fixture's keychain and stay apart by their distinct keys.
        VelkSecureStorage storage(c.password);
        storage.set(bytesFromString("value"), c.key, c.behindBiometrics, std::nullopt, c.accessibility);
        const auto attributes = storedAttributes(c.key);
        EXPECT_EQ(attributes.accessible, c.expectedAccessibility);
        // An ASSERT, because the checks below dereference accessControl: once both sides agree,
        // flags being set means there is one. A mismatch ends the whole test, leaving the later
        // cases unchecked.
        ASSERT_EQ(attributes.accessControl.has_value(), c.flags.has_value());
        if (c.flags) {
            EXPECT_EQ(attributes.accessControl->flags(), *c.flags);
            EXPECT_EQ(attributes.accessControl->protection(), c.expectedAccessibility);
        }
    }
}

TEST_F(VelkSecureStorageTest, MissingKeysAndAnEmptyService) {
    EXPECT_EQ(codeOf([&] { storage_.get("missing", std::nullopt); }), platform::errSecItemNotFound);
    EXPECT_EQ(codeOf([&] { storage_.getData("missing", "prompt"); }), platform::errSecItemNotFound);
    // Listing an empty service is an error, not an empty list. Deleting a missing key and clearing
    // an empty service, by contrast, succeed.
    EXPECT_EQ(codeOf([&] { storage_.getStoredKeys(std::nullopt); }), platform::errSecItemNotFound);
    EXPECT_EQ(codeOf([&] { storage_.deleteKey("missing"); }), 1);
    EXPECT_EQ(codeOf([&] { storage_.clear(); }), 1);

    storage_.set("v", "present");
    storage_.deleteKey("present");
    EXPECT_EQ(codeOf([&] { storage_.get("present", std::nullopt); }), platform::errSecItemNotFound);
}

TEST_F(VelkSecureStorageTest, TeamIdentifierOnAFreshStore) {
    // The first call has to write a probe item to learn the identifier; the second must answer the
    // same without adding another. The probe then shows up among the stored keys, as the listing
    // below expects.
    EXPECT_EQ(storage_.bundleSeedId(), "K4R8T2M6QZ");
    EXPECT_EQ(storage_.bundleSeedId(), "K4R8T2M6QZ");
    EXPECT_EQ(storage_.getStoredKeys(std::nullopt), std::vector<std::string>{"bundleSeedID"})
        << "the probe item is made once and kept";
    EXPECT_EQ(storedAttributes("bundleSeedID").accessGroup, platform::AppMetadata::keychainAccessGroup());
}

TEST_F(VelkSecureStorageTest, TeamIdentifierFailsWithoutAnEntitledGroup) {
    // This keychain has no access groups and is passed to the constructor directly, so the
    // installed one plays no part.
    auto unentitled = std::make_shared<Keychain>(platform::makeInMemoryKeychainStore(), std::vector<std::string>{});
    VelkSecureStorage storage(std::nullopt, unentitled);
    EXPECT_EQ(codeOf([&] { storage.bundleSeedId(); }), platform::errSecMissingEntitlement);
}

TEST_F(VelkSecureStorageTest, TextMustBeUtf8BothWays) {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. Writing bytes does
    // not check them, so only the text read fails and getData() returns them unchanged.
    storage_.set(Bytes{0xC3, 0x28}, "binary");
    EXPECT_EQ(codeOf([&] { storage_.get("binary", std::nullopt); }), platform::errSecInvalidData);
    EXPECT_EQ(storage_.getData("binary", std::nullopt), (Bytes{0xC3, 0x28}));
    // The literal is split because a hex escape takes in every hex digit that follows: with "e"
    // directly after \x9F, the two would form one escape.
    storage_.set(
        "gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x94\x91",
        "unicode");
    EXPECT_EQ(storage_.get("unicode", std::nullopt),
              "gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x94\x91");

    // Four kinds of malformed UTF-8: a byte that never occurs, an overlong form, an encoded
    // surrogate and a sequence cut short.
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"}) {
        EXPECT_EQ(codeOf([&] { storage_.set(std::string(bad), "bad"); }), platform::errSecParam);
    }
    // Constructing with a malformed password does not throw; the error comes with the first write.
    VelkSecureStorage badPassword(std::string("\xFF"));
    EXPECT_EQ(codeOf([&] { badPassword.set("value", "bad"); }), platform::errSecParam);
    EXPECT_EQ(codeOf([&] { storage_.get("bad", std::nullopt); }), platform::errSecItemNotFound) << "nothing written";
}

TEST_F(VelkSecureStorageTest, ApplicationPasswordIsNeededToRead) {
    VelkSecureStorage guarded(std::string("correct"));
    guarded.set("secret", "k");
    EXPECT_EQ(guarded.get("k", std::nullopt), "secret");
    // A wrong password and, below, no password at all fail with the same code, so a caller cannot
    // tell the two apart by it.
    EXPECT_EQ(codeOf([&] { VelkSecureStorage(std::string("wrong")).get("k", std::nullopt); }),
              platform::errSecAuthFailed);
    EXPECT_EQ(codeOf([&] { storage_.get("k", std::nullopt); }), platform::errSecAuthFailed);
    // Listing and deleting need no password.
    EXPECT_EQ(storage_.getStoredKeys(std::nullopt), std::vector<std::string>{"k"});
    storage_.deleteKey("k");
}

TEST_F(VelkSecureStorageTest, BiometricItemsAskTheUserWithThePrompt) {
    auto presence = std::make_shared<platform::ScriptedUserPresenceProvider>();
    platform::ScopedUserPresenceProvider provider(presence);
    storage_.set("behind touch", "guarded", true);
    EXPECT_TRUE(presence->evaluations().empty()) << "writing asks nobody";

    // The outcome has to be queued before the read that uses it. No value means the user passed;
    // an error code makes the evaluation fail, and the storage reports a cancelled one as
    // errSecUserCanceled.
    presence->enqueueOutcome(std::nullopt);
    EXPECT_EQ(storage_.get("guarded", "Unlock your account"), "behind touch");
    EXPECT_EQ(presence->evaluations().at(0).localizedReason, "Unlock your account");

    presence->enqueueOutcome(platform::LAErrorUserCancel);
    EXPECT_EQ(codeOf([&] { storage_.get("guarded", "Unlock your account"); }), platform::errSecUserCanceled);

    // Overwriting a biometric item takes the update path without asking.
    storage_.set("replaced", "guarded", true);
    // Two evaluations for the two reads, the cancelled one included, and none for either write.
    EXPECT_EQ(presence->evaluations().size(), 2u);
}

TEST_F(VelkSecureStorageTest, AccessGroups) {
    const std::string shared = platform::AppMetadata::applicationGroup();
    storage_.set("in shared group", "k", false, shared);
    EXPECT_EQ(storage_.get("k", std::nullopt, shared), "in shared group");
    EXPECT_EQ(storage_.get("k", std::nullopt), "in shared group") << "no group sees every entitled group";
    // Naming a group narrows the search to it, so the item in the shared group is not found here
    // although the same key was just read without a group.
    EXPECT_EQ(codeOf([&] { storage_.get("k", std::nullopt, platform::AppMetadata::keychainAccessGroup()); }),
              platform::errSecItemNotFound);

    // The storage facade's entitlement probe.
    EXPECT_EQ(codeOf([&] { storage_.getData("dummy_key", std::nullopt, std::string(kForeignGroup)); }),
              platform::errSecMissingEntitlement);
    EXPECT_EQ(codeOf([&] { storage_.getData("dummy_key", std::nullopt, shared); }), platform::errSecItemNotFound);
    EXPECT_EQ(codeOf([&] { storage_.set("x", "k", false, std::string(kForeignGroup)); }),
              platform::errSecMissingEntitlement);
    EXPECT_EQ(codeOf([&] { storage_.deleteKey("k", std::string(kForeignGroup)); }), platform::errSecMissingEntitlement);
}

TEST_F(VelkSecureStorageTest, ClearRemovesEveryItemOfTheServiceInEveryGroup) {
    storage_.set("a", "one-time-password-secret");
    storage_.set("b", "other", false, platform::AppMetadata::applicationGroup());
    // Added straight to the keychain under another account and with no service set, so clear(),
    // which goes by service, must leave it alone.
    KeychainQuery foreignService;
    foreignService.itemClass = platform::kSecClassGenericPassword;
    foreignService.account = "com.velk.jwt.keys";
    foreignService.valueData = bytesFromString("kept");
    ASSERT_EQ(keychain_->add(foreignService), platform::errSecSuccess);

    storage_.clear();
    EXPECT_EQ(codeOf([&] { storage_.getStoredKeys(std::nullopt); }), platform::errSecItemNotFound);
    // The same query now serves as a search, so the value that add() stored is dropped and the
    // class and account remain as its terms.
    foreignService.valueData.reset();
    EXPECT_EQ(keychain_->copyMatching(foreignService), platform::errSecSuccess) << "other services stay";
}

TEST_F(VelkSecureStorageTest, BiometryQuestions) {
    EXPECT_FALSE(storage_.isTouchIDSupported()) << "no reader by default";
    EXPECT_FALSE(storage_.isFaceIDSupported());
    auto presence = std::make_shared<platform::ScriptedUserPresenceProvider>();
    platform::ScopedUserPresenceProvider provider(presence);
    presence->setBiometryType(platform::LABiometryType::touchID);
    EXPECT_TRUE(storage_.isTouchIDSupported());
    EXPECT_FALSE(storage_.isFaceIDSupported());
    // The type is still touchID, but a lockout makes evaluation impossible, so support depends on
    // both the kind of reader and whether it can be used now.
    presence->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                             platform::LAErrorBiometryLockout);
    EXPECT_FALSE(storage_.isTouchIDSupported());
    // Lifts the lockout first; otherwise the Face ID question below would be answered no for the
    // wrong reason.
    presence->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, std::nullopt);
    presence->setBiometryType(platform::LABiometryType::faceID);
    EXPECT_TRUE(storage_.isFaceIDSupported());
}

// Uses no fixture, since it needs a store on disk. Both blocks build a new Keychain from the same
// options, and the first has gone before the second opens, so the value can reach the second only
// through what was saved. The folder is declared first and therefore outlasts both.
TEST(VelkSecureStorageOnDisk, ValuesOutliveTheProcessesKeychain) {
    const quarnel::testsupport::TemporaryDirectory folder;
    platform::SqliteKeychainStoreOptions options;
    options.databasePath = folder / "keychain.db";
    options.masterKeyLocation = platform::KeychainMasterKeyLocation::file;
    auto groups = platform::AppMetadata::entitledKeychainAccessGroups();
    {
        platform::ScopedStandardKeychain installed(
            std::make_shared<Keychain>(platform::makeSqliteKeychainStore(options), groups));
        VelkSecureStorage(std::nullopt).set("persisted", "k");
    }
    {
        platform::ScopedStandardKeychain installed(
            std::make_shared<Keychain>(platform::makeSqliteKeychainStore(options), groups));
        EXPECT_EQ(VelkSecureStorage(std::nullopt).get("k", std::nullopt), "persisted");
    }
}

}  // namespace
}  // namespace velk::storage
