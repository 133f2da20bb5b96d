// Keychain behaviour that callers rely on, run against every store.
#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Keychain.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using testing::genericPassword;
using testing::kForeignGroup;
using testing::kGroupA;
using testing::kGroupB;

using namespace quarnel::testsupport;
using testing::Backend;

// States the contract of add, copyMatching, update and deleteMatching once and runs it against
// each backend, so that the stores stay interchangeable. Tests fill the keychain through
// addPassword or a hand-built query, read it back through find or copyMatching, and check exact
// status codes as well as contents. SetUp gives each test a new store in its own folder. The
// search order, oldest item first, is part of the contract, and several tests index into results
// on the strength of it.
class KeychainConformance : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        store_ = GetParam().make(folder_.path());
        keychain_ = testing::makeKeychain(store_);
    }

    // Without a group the item goes to the keychain's default group. The status is returned
    // unchecked, because some tests want the add to fail.
    OSStatus addPassword(const std::string& service, const std::string& account, const std::string& value,
                         std::optional<std::string> group = std::nullopt) {
        KeychainQuery query = genericPassword(service, account);
        query.valueData = bytesFromString(value);
        query.accessGroup = std::move(group);
        return keychain_->add(query);
    }

    // Takes the query by value and sets the return flags and the limit itself, so callers fill in
    // only what to match. The status is checked here, which lets a test that expects
    // errSecItemNotFound ignore the result.
    std::vector<KeychainItem> find(KeychainQuery query, KeychainMatchLimit limit, OSStatus expected = errSecSuccess) {
        query.returnData = true;
        query.returnAttributes = true;
        query.matchLimit = limit;
        std::vector<KeychainItem> items;
        EXPECT_EQ(keychain_->copyMatching(query, &items), expected);
        return items;
    }

    static std::vector<std::string> accounts(const std::vector<KeychainItem>& items) {
        std::vector<std::string> result;
        // An item without an account becomes "?", so the list keeps its length and order. The
        // items must have been read with returnAttributes, as find does.
        for (const auto& item : items) result.push_back(item.attributes->account.value_or("?"));
        return result;
    }

    TemporaryDirectory folder_;
    // Kept beside the keychain so that a test can open a second Keychain, with other groups, on
    // the same items.
    std::shared_ptr<KeychainStore> store_;
    std::shared_ptr<Keychain> keychain_;
};

TEST_P(KeychainConformance, AddRejectsDuplicateAndKeepsFirstValue) {
    ASSERT_EQ(addPassword("svc", "alice", "one"), errSecSuccess);
    EXPECT_EQ(addPassword("svc", "alice", "two"), errSecDuplicateItem);
    // Same account in another service, or in another group, is another item.
    EXPECT_EQ(addPassword("other", "alice", "three"), errSecSuccess);
    EXPECT_EQ(addPassword("svc", "alice", "four", kGroupB), errSecSuccess);

    // No group is named, so both groups are searched, and the item of service "other" stays out.
    // The oldest comes first: "one" proves that the refused "two" overwrote nothing.
    auto items = find(genericPassword("svc", "alice"), kSecMatchLimitAll);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].data, bytesFromString("one"));
    EXPECT_EQ(items[1].data, bytesFromString("four"));
}

TEST_P(KeychainConformance, SearchAnswersOldestFirst) {
    // The names are neither in alphabetical nor in reverse order, so a store that sorts by account
    // would be caught.
    for (const char* account : {"carol", "alice", "bob"})
        ASSERT_EQ(addPassword("svc", account, account), errSecSuccess);

    EXPECT_EQ(accounts(find(genericPassword("svc", std::nullopt), kSecMatchLimitOne)),
              std::vector<std::string>{"carol"});
    EXPECT_EQ(accounts(find(genericPassword("svc", std::nullopt), kSecMatchLimitAll)),
              (std::vector<std::string>{"carol", "alice", "bob"}));
    // No match limit means one.
    KeychainQuery query = genericPassword("svc", std::nullopt);
    query.returnAttributes = true;
    std::vector<KeychainItem> items;
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    EXPECT_EQ(items.size(), 1u);
}

TEST_P(KeychainConformance, UpdateChangesEveryMatch) {
    ASSERT_EQ(addPassword("svc", "alice", "a"), errSecSuccess);
    // In the second group on purpose: an update whose query names no group reaches every matching
    // item in the groups this keychain holds.
    ASSERT_EQ(addPassword("svc", "bob", "b", kGroupB), errSecSuccess);
    ASSERT_EQ(addPassword("keep", "carol", "c"), errSecSuccess);

    KeychainQuery changes;
    changes.valueData = bytesFromString("new");
    changes.label = "renamed";
    ASSERT_EQ(keychain_->update(genericPassword("svc", std::nullopt), changes), errSecSuccess);

    auto updated = find(genericPassword("svc", std::nullopt), kSecMatchLimitAll);
    ASSERT_EQ(updated.size(), 2u);
    for (const auto& item : updated) {
        EXPECT_EQ(item.data, bytesFromString("new"));
        EXPECT_EQ(item.attributes->label, "renamed");
    }
    EXPECT_EQ(find(genericPassword("keep", "carol"), kSecMatchLimitOne)[0].data, bytesFromString("c"));
}

TEST_P(KeychainConformance, UpdateErrors) {
    ASSERT_EQ(addPassword("svc", "alice", "a"), errSecSuccess);
    ASSERT_EQ(addPassword("svc", "bob", "b"), errSecSuccess);

    KeychainQuery data;
    data.valueData = bytesFromString("x");
    EXPECT_EQ(keychain_->update(genericPassword("svc", "nobody"), data), errSecItemNotFound);

    KeychainQuery withClass = data;
    // The class belongs in the query that selects items. The same change without it is valid, so
    // the class alone causes errSecParam.
    withClass.itemClass = kSecClassGenericPassword;
    EXPECT_EQ(keychain_->update(genericPassword("svc", "alice"), withClass), errSecParam);

    // Renaming one item onto another is a duplicate, and changes nothing.
    KeychainQuery rename;
    rename.account = "bob";
    // Sent together with the new account name, so the read below shows whether a refused update
    // left part of itself behind: alice must still hold "a".
    rename.valueData = bytesFromString("lost?");
    EXPECT_EQ(keychain_->update(genericPassword("svc", "alice"), rename), errSecDuplicateItem);
    EXPECT_EQ(find(genericPassword("svc", "alice"), kSecMatchLimitOne)[0].data, bytesFromString("a"));
}

TEST_P(KeychainConformance, DeleteRemovesEveryMatch) {
    ASSERT_EQ(addPassword("svc", "alice", "a"), errSecSuccess);
    ASSERT_EQ(addPassword("svc", "bob", "b", kGroupB), errSecSuccess);
    ASSERT_EQ(addPassword("keep", "carol", "c"), errSecSuccess);

    EXPECT_EQ(keychain_->deleteMatching(genericPassword("svc", std::nullopt)), errSecSuccess);
    find(genericPassword("svc", std::nullopt), kSecMatchLimitAll, errSecItemNotFound);
    // Deleting nothing is reported as errSecItemNotFound, so a caller that only wants the item
    // gone has to accept both codes.
    EXPECT_EQ(keychain_->deleteMatching(genericPassword("svc", std::nullopt)), errSecItemNotFound);
    EXPECT_EQ(find(genericPassword("keep", std::nullopt), kSecMatchLimitAll).size(), 1u);
}

TEST_P(KeychainConformance, AccessGroupsDecideVisibility) {
    KeychainQuery query = genericPassword("svc", "alice");
    query.valueData = bytesFromString("a");
    KeychainItem added;
    query.returnAttributes = true;
    ASSERT_EQ(keychain_->add(query, &added), errSecSuccess);
    EXPECT_EQ(added.attributes->accessGroup, kGroupA) << "an add without a group goes to the default group";
    ASSERT_EQ(addPassword("svc", "bob", "b", kGroupB), errSecSuccess);

    EXPECT_EQ(find(genericPassword("svc", std::nullopt), kSecMatchLimitAll).size(), 2u);
    KeychainQuery inB = genericPassword("svc", std::nullopt);
    inB.accessGroup = kGroupB;
    EXPECT_EQ(accounts(find(inB, kSecMatchLimitAll)), std::vector<std::string>{"bob"});

    // A keychain with fewer entitlements does not see the other group's items.
    auto narrow = std::make_shared<Keychain>(store_, std::vector<std::string>{kGroupA});
    KeychainQuery all = genericPassword("svc", std::nullopt);
    all.returnAttributes = true;
    all.matchLimit = kSecMatchLimitAll;
    std::vector<KeychainItem> items;
    ASSERT_EQ(narrow->copyMatching(all, &items), errSecSuccess);
    EXPECT_EQ(accounts(items), std::vector<std::string>{"alice"});
    // The query names no group, so an item out of reach is simply not found;
    // errSecMissingEntitlement is kept for queries that name a foreign group.
    EXPECT_EQ(narrow->deleteMatching(genericPassword("svc", "bob")), errSecItemNotFound);
}

TEST_P(KeychainConformance, UnentitledGroupIsMissingEntitlement) {
    ASSERT_EQ(addPassword("svc", "alice", "a"), errSecSuccess);
    KeychainQuery foreign = genericPassword("svc", "alice");
    foreign.accessGroup = kForeignGroup;
    KeychainQuery add = foreign;
    add.valueData = bytesFromString("x");
    // The query that goes with this selects an item the keychain may change; only the destination
    // group is refused.
    KeychainQuery moveThere;
    moveThere.accessGroup = kForeignGroup;
    KeychainQuery newData;
    newData.valueData = bytesFromString("y");

    EXPECT_EQ(keychain_->add(add), errSecMissingEntitlement);
    EXPECT_EQ(keychain_->copyMatching(foreign), errSecMissingEntitlement);
    EXPECT_EQ(keychain_->update(foreign, newData), errSecMissingEntitlement);
    EXPECT_EQ(keychain_->update(genericPassword("svc", "alice"), moveThere), errSecMissingEntitlement);
    EXPECT_EQ(keychain_->deleteMatching(foreign), errSecMissingEntitlement);

    // With no groups at all there is no default to fall back on, so even an add that names no
    // group is refused.
    auto unentitled = std::make_shared<Keychain>(makeInMemoryKeychainStore(), std::vector<std::string>{});
    EXPECT_EQ(unentitled->add(genericPassword("svc", "x")), errSecMissingEntitlement);
}

TEST_P(KeychainConformance, MalformedQueriesAreParameterErrors) {
    KeychainQuery noClass;
    noClass.account = "alice";
    EXPECT_EQ(keychain_->add(noClass), errSecParam);
    EXPECT_EQ(keychain_->copyMatching(noClass), errSecParam);
    EXPECT_EQ(keychain_->deleteMatching(noClass), errSecParam);

    // An access control already carries an accessibility, so giving both is an error even when, as
    // here, the two agree.
    KeychainQuery both = genericPassword("svc", "alice");
    both.accessible = kSecAttrAccessibleWhenUnlocked;
    both.accessControl = SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlocked, 0).value();
    EXPECT_EQ(keychain_->add(both), errSecParam);

    // Passwords have no reference form. Nothing is stored yet, but the answer is errSecParam and
    // not errSecItemNotFound: the query is judged before the search.
    KeychainQuery passwordRef = genericPassword("svc", "alice");
    passwordRef.returnRef = true;
    EXPECT_EQ(keychain_->copyMatching(passwordRef), errSecParam);
}

TEST_P(KeychainConformance, AttributesComeBackAsStored) {
    KeychainQuery query = genericPassword("svc", "alice");
    // A zero byte and 0xff are not text, so a store that treats values as strings would cut or
    // change them.
    query.valueData = Bytes{0x00, 0xff, 0x10};
    query.label = "label";
    query.accessible = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    ASSERT_EQ(keychain_->add(query), errSecSuccess);
    KeychainQuery bare = genericPassword(std::nullopt, "nobody-cares");
    ASSERT_EQ(keychain_->add(bare), errSecSuccess);

    auto item = find(genericPassword("svc", "alice"), kSecMatchLimitOne).at(0);
    EXPECT_EQ(item.data, (Bytes{0x00, 0xff, 0x10}));
    EXPECT_EQ(item.attributes->label, "label");
    EXPECT_EQ(item.attributes->accessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    // Stored with an accessibility alone, so no access control may appear when it is read back.
    EXPECT_FALSE(item.attributes->accessControl);
    EXPECT_TRUE(item.attributes->creationDate);

    // An item added without data or service reads back with empty data and the empty service.
    auto empty = find(genericPassword("", "nobody-cares"), kSecMatchLimitOne).at(0);
    EXPECT_EQ(empty.data, Bytes());
    // Nothing was said about accessibility in the add, so this is the default.
    EXPECT_EQ(empty.attributes->accessible, kSecAttrAccessibleWhenUnlocked);
}

TEST_P(KeychainConformance, KeysAreFoundByTagAndSign) {
    KeyGenerationParameters parameters;
    parameters.attributes.setApplicationTag("device-key");
    // Marks the private half only. The last search of this test relies on the public half not
    // being stored.
    parameters.privateKeyAttributes.isPermanent = true;
    auto created = keychain_->createRandomKey(parameters);
    ASSERT_TRUE(created) << created.error().description();

    KeychainQuery query;
    query.itemClass = kSecClassKey;
    query.setApplicationTag("device-key");
    query.returnRef = true;
    std::vector<KeychainItem> items;
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    ASSERT_TRUE(items.at(0).key);
    // Refers into items, so it must not be used once the second search has refilled that vector.
    const KeyRef& privateKey = *items[0].key;
    EXPECT_EQ(privateKey.keyClass(), kSecAttrKeyClassPrivate);
    EXPECT_EQ(privateKey, created.value());

    const Bytes message = bytesFromString("challenge");
    auto signature = privateKey.createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(created.value().copyPublicKey()->verifySignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
                                                                 message, signature.value()));
    // Only the private half was made permanent, and its bytes never come back as data.
    query.returnRef = false;
    query.returnData = true;
    query.matchLimit = kSecMatchLimitAll;
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    // The key is still found and the status is success; a caller that asks for data has to check
    // whether any came.
    EXPECT_FALSE(items[0].data);

    query.keyClass = kSecAttrKeyClassPublic;
    EXPECT_EQ(keychain_->copyMatching(query, &items), errSecItemNotFound);
}

TEST_P(KeychainConformance, PublicKeyItemsHoldTheirExternalForm) {
    auto pair = keychain_->createRandomKey({});  // not permanent: nothing stored
    ASSERT_TRUE(pair);
    KeychainQuery probe;
    probe.itemClass = kSecClassKey;
    // The class is the only condition, so any stored key would match and finding none shows that
    // the store is empty.
    EXPECT_EQ(keychain_->copyMatching(probe), errSecItemNotFound);

    const Bytes external = pair.value().copyPublicKey()->copyExternalRepresentation().value();
    KeychainQuery add;
    add.itemClass = kSecClassKey;
    add.keyType = kSecAttrKeyTypeECSECPrimeRandom;
    add.setApplicationTag("com.velk.jwt.k1");
    add.valueData = external;
    ASSERT_EQ(keychain_->add(add), errSecSuccess);
    // The same query again, tag included, clashes with the first.
    EXPECT_EQ(keychain_->add(add), errSecDuplicateItem);

    KeychainQuery garbage = add;
    // Keeps the tag that is already taken, yet the answer is errSecDecode and not
    // errSecDuplicateItem: bytes that are no key are refused whether or not they clash.
    garbage.valueData = bytesFromString("not a key");
    EXPECT_EQ(keychain_->add(garbage), errSecDecode);

    KeychainQuery query;
    query.itemClass = kSecClassKey;
    query.setApplicationTag("com.velk.jwt.k1");
    query.returnRef = true;
    // Reference and data can be asked for in one search; a public key gives both, unlike a private
    // one.
    query.returnData = true;
    std::vector<KeychainItem> items;
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    EXPECT_EQ(items[0].data, external);
    ASSERT_TRUE(items[0].key);
    EXPECT_EQ(items[0].key->keyClass(), kSecAttrKeyClassPublic);
}

// A key's reference is decoded once per store generation: read again it is the same key, with its bytes when asked,
// and a key stored in its place under the same tag is the one found next.
TEST_P(KeychainConformance, AKeyReadAgainIsTheOneStoredNow) {
    std::vector<Bytes> externals;
    // Two different keys, made up front and not permanent, so the store is still empty when the
    // rounds begin.
    for (int i = 0; i < 2; ++i) {
        auto pair = keychain_->createRandomKey({});
        ASSERT_TRUE(pair);
        externals.push_back(pair.value().copyPublicKey()->copyExternalRepresentation().value());
    }
    KeychainQuery query;
    query.itemClass = kSecClassKey;
    query.setApplicationTag("com.velk.jwt.k2");
    for (const Bytes& external : externals) {
        KeychainQuery add = query;
        add.keyType = kSecAttrKeyTypeECSECPrimeRandom;
        add.valueData = external;
        // Compares addresses to recognise the first round, when nothing is stored and a delete
        // would answer errSecItemNotFound. In the second round the old key must go first, or the
        // add would be a duplicate.
        if (&external != &externals.front()) {
            ASSERT_EQ(keychain_->deleteMatching(query), errSecSuccess);
        }
        ASSERT_EQ(keychain_->add(add), errSecSuccess);
        struct Read {
            bool returnData;
        };
        // Two reads without data and then one with it: a repeated read must give the same key, and
        // must neither lose the data when it is asked for nor return it when it is not.
        for (const Read read : {Read{false}, Read{false}, Read{true}}) {
            KeychainQuery lookup = query;
            lookup.returnRef = true;
            lookup.returnData = read.returnData;
            std::vector<KeychainItem> items;
            ASSERT_EQ(keychain_->copyMatching(lookup, &items), errSecSuccess);
            ASSERT_TRUE(items.at(0).key);
            EXPECT_EQ(items[0].key->copyExternalRepresentation().value(), external);
            EXPECT_EQ(items[0].data, read.returnData ? std::optional<Bytes>(external) : std::nullopt);
        }
    }
}

TEST_P(KeychainConformance, CertificatesAreItemsToo) {
    // The keychain takes certificates as DER, hence the output form. The P-256 curve is what the
    // key type check at the end relies on.
    auto made =
        runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", "key.pem", "-subj", "/CN=mdm", "-days", "2", "-outform", "DER", "-out", "cert.der"},
                   CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const Bytes der = readBinaryFile(folder_ / "cert.der");

    KeychainQuery add;
    add.itemClass = kSecClassCertificate;
    add.valueData = der;
    ASSERT_EQ(keychain_->add(add), errSecSuccess);
    EXPECT_EQ(keychain_->add(add), errSecDuplicateItem);
    // One byte short of the length the DER header states. Like the garbage key, it is refused as
    // unreadable.
    add.valueData = Bytes(der.begin(), der.end() - 1);
    EXPECT_EQ(keychain_->add(add), errSecDecode);

    // Every certificate, as references; one that can sign needs its private key, which this one lacks.
    KeychainQuery query;
    query.itemClass = kSecClassCertificate;
    query.matchLimit = kSecMatchLimitAll;
    query.returnRef = true;
    query.canSign = true;
    std::vector<KeychainItem> items;
    EXPECT_EQ(keychain_->copyMatching(query, &items), errSecItemNotFound);
    // Drops the condition altogether instead of setting it to false, so the same search now
    // matches every certificate.
    query.canSign.reset();
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].certificate);
    EXPECT_EQ(items[0].certificate->data(), der);
    // The public key comes out of the certificate itself, so it is available without the private
    // key.
    EXPECT_EQ(items[0].certificate->copyKey()->keyType(), kSecAttrKeyTypeECSECPrimeRandom);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainConformance, ::testing::ValuesIn(testing::allBackends()),
                         testing::backendName);

}  // namespace
}  // namespace platform
