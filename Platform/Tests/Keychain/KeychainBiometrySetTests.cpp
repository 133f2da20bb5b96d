// Items bound to the fingers enrolled when they were stored, with fprintd on a private system bus.
#include <gtest/gtest.h>

#include "IntegrationTests/Support/SystemBusPeer.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/DesktopUserPresence.h"
#include "Platform/Keychain.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using testing::Backend;
using testing::genericPassword;
using testing::kTouchIdOrPassword;

// Follows items guarded by the current set of fingers through a change of enrolment. A test stores
// items through keychain_, changes the fingers on bus_ and reads again, with presence_ supplying
// the user checks. An item bound to earlier fingers then answers errSecItemNotFound, while items
// under other guards, or under none, still open. The order of calls decides the result, because
// the binding is taken when the guard is put on, by an add or by a later update.
const Bytes kSigned = bytesFromString("challenge");

class KeychainBiometrySet : public ::testing::TestWithParam<Backend> {
protected:
    // Allows the device owner action before any item is read; the item that also takes a password
    // depends on it.
    void SetUp() override {
        bus_.allowPolkitActions({PolkitOwnerAuthentication::kDeviceOwnerAction});
        keychain_ = testing::makeKeychain(GetParam().make(folder_.path()));
    }

    static SecAccessControl accessControl(SecAccessControlCreateFlags flags) {
        return SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlockedThisDeviceOnly, flags).value();
    }

    // Without flags the query carries no access control at all, which is not the same as a control
    // made with flags 0. The stored value follows from the account, "any" giving "any's", so
    // readPassword can check it without being told.
    void addPassword(const std::string& account, std::optional<SecAccessControlCreateFlags> flags) {
        KeychainQuery query = genericPassword("svc", account);
        query.valueData = bytesFromString(account + "'s");
        if (flags) query.accessControl = accessControl(*flags);
        ASSERT_EQ(keychain_->add(query), errSecSuccess) << account;
    }

    // Hands back the status, as many callers expect a refusal; the data is compared only when the
    // read succeeded.
    OSStatus readPassword(const std::string& account) {
        KeychainQuery query = genericPassword("svc", account);
        query.returnData = true;
        std::vector<KeychainItem> items;
        const OSStatus status = keychain_->copyMatching(query, &items);
        if (status == errSecSuccess) {
            EXPECT_EQ(items.at(0).data, bytesFromString(account + "'s"));
        }
        return status;
    }

    // The guard sits on the private half, so it is signing that needs a finger.
    KeyRef makeKey(const std::string& tag) {
        KeyGenerationParameters parameters;
        parameters.attributes.setApplicationTag(tag);
        parameters.privateKeyAttributes.isPermanent = true;
        parameters.privateKeyAttributes.accessControl = accessControl(kSecAccessControlBiometryCurrentSet);
        auto key = keychain_->createRandomKey(parameters);
        EXPECT_TRUE(key);
        return key.value();
    }

    // Works for a key whose fingers are gone as well, since the guard applies to use and not to
    // lookup.
    KeyRef readKey(const std::string& tag) {
        KeychainQuery query;
        query.itemClass = kSecClassKey;
        query.setApplicationTag(tag);
        query.keyClass = KeyClass::privateKey;
        query.returnRef = true;
        std::vector<KeychainItem> items;
        EXPECT_EQ(keychain_->copyMatching(query, &items), errSecSuccess) << "reading a key needs no user";
        return items.at(0).key.value();
    }

    // Members are built in this order and destroyed in reverse, so the bus is up before the
    // provider and outlives it and the keychain.
    quarnel::testsupport::SystemBusPeer bus_;
    ScopedUserPresenceProvider presence_{std::make_shared<DesktopUserPresenceProvider>()};
    quarnel::testsupport::TemporaryDirectory folder_;
    std::shared_ptr<Keychain> keychain_;
};

TEST_P(KeychainBiometrySet, NewFingersEndTheItemsOfTheCurrentSetAndNothingElse) {
    addPassword("current", kSecAccessControlBiometryCurrentSet);
    addPassword("any", kSecAccessControlBiometryAny);
    addPassword("either", kTouchIdOrPassword);
    addPassword("plain", std::nullopt);
    const KeyRef keptKey = makeKey("uv-key");
    for (const char* account : {"current", "any", "either", "plain"}) {
        EXPECT_EQ(readPassword(account), errSecSuccess) << account;
    }
    EXPECT_TRUE(readKey("uv-key").createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, kSigned));

    bus_.setFingers({"right-index-finger", "left-thumb"});
    // Taken after the successful reads above, so any later difference comes from the dead items
    // alone.
    const int claimsBefore = bus_.readerUse().claims;
    EXPECT_EQ(readPassword("current"), errSecItemNotFound);
    // One handle dates from before the change and one is read after it. Both must fail, so holding
    // on to an old handle does not get round the new enrolment.
    for (const KeyRef& key : {keptKey, readKey("uv-key")}) {
        auto signature = key.createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, kSigned);
        ASSERT_FALSE(signature);
        EXPECT_EQ(signature.error().domain(), kOSStatusErrorDomain);
        EXPECT_EQ(signature.error().code(), errSecItemNotFound);
    }
    EXPECT_EQ(bus_.readerUse().claims, claimsBefore) << "nobody is asked for a finger on a dead item";

    // Lifting the guard would bring the item back to life: it is refused like a read.
    KeychainQuery unguarded;
    unguarded.accessControl = accessControl(0);
    EXPECT_EQ(keychain_->update(genericPassword("svc", "current"), unguarded), errSecItemNotFound);

    // The other items are untouched; the "either" one still opens with the device owner's password.
    for (const char* account : {"any", "either", "plain"}) {
        EXPECT_EQ(readPassword(account), errSecSuccess) << account;
    }

    // The dead item can still be found and replaced, and a new one follows the fingers of its own day.
    KeychainQuery attributes = genericPassword("svc", "current");
    // Asks for attributes and no data, so the guard does not come into it.
    attributes.returnAttributes = true;
    EXPECT_EQ(keychain_->copyMatching(attributes), errSecSuccess);
    ASSERT_EQ(keychain_->deleteMatching(genericPassword("svc", "current")), errSecSuccess);
    addPassword("current", kSecAccessControlBiometryCurrentSet);
    EXPECT_EQ(readPassword("current"), errSecSuccess);
    EXPECT_TRUE(makeKey("uv-key-2").createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, kSigned));
}

// An item that records no fingers (stored where the reader could not say, or before items recorded them) is
// bound to none and keeps working.
TEST_P(KeychainBiometrySet, ItemWithoutRecordedFingersKeepsWorking) {
    // With the reader off, the add has no fingers to record. It must be back on before setFingers
    // and the read, so that the item is tested against a working reader.
    bus_.setReader(false);
    addPassword("unbound", kSecAccessControlBiometryCurrentSet);
    bus_.setReader(true);
    bus_.setFingers({"left-thumb"});
    EXPECT_EQ(readPassword("unbound"), errSecSuccess);
}

// Moving an item under the current set binds it to the fingers of that moment.
TEST_P(KeychainBiometrySet, GivingAnItemTheCurrentSetLaterBindsItThen) {
    addPassword("moved", std::nullopt);
    // Changed after the add but before the guard. Had the item been bound at the add, the first
    // read below would fail; it opens with left-thumb and ends with right-index-finger.
    bus_.setFingers({"left-thumb"});
    KeychainQuery guarded;
    guarded.accessControl = accessControl(kSecAccessControlBiometryCurrentSet);
    ASSERT_EQ(keychain_->update(genericPassword("svc", "moved"), guarded), errSecSuccess);
    EXPECT_EQ(readPassword("moved"), errSecSuccess);
    bus_.setFingers({"right-index-finger"});
    EXPECT_EQ(readPassword("moved"), errSecItemNotFound);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainBiometrySet, ::testing::ValuesIn(testing::allBackends()),
                         testing::backendName);

}  // namespace
}  // namespace platform
