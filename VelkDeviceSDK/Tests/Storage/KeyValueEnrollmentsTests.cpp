/*
 * Checks how VelkKeyValueStorageManager keeps enrollments: a JSON record per org and user, found
 * through a separate index entry that lists the record keys. Reads walk the index, skip records
 * they cannot use and sort by creation date, while stores and deletes must read the index first
 * and give up when they cannot. One-time-password secrets and client keys live in the keychain, so
 * the tests look at the shared storage and the keychain side by side. An intercepting storage
 * makes chosen index reads fail, and snapshots taken before and after show whether anything was
 * written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

// Spelled out here instead of taken from the manager, so a change of the key there makes these
// tests fail.
constexpr const char* kIndexKey = "DevicesSDK_VelkAuthenticatorsKey_V0";

// The conversion throws unless the entry is a JSON array of strings, so this suits an intact index
// only. Damaged ones are compared as text.
std::vector<std::string> indexOf(MemorySharedStorage& shared) {
    return jsonOf(shared.data(kIndexKey)).get<std::vector<std::string>>();
}

// The order is kept, so comparing the result also checks the sorting. A null enrollment in the
// list is not allowed.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>>& enrollments) {
    std::vector<std::string> ids;
    for (const auto& enrollment : enrollments) ids.push_back(enrollment->enrollmentId());
    return ids;
}

// Members are initialized in the order they are declared, and store_ is built from the other two,
// so it has to stay last. GoogleTest makes a new fixture object for each test, which gives each
// one an empty shared storage.
class KeyValueEnrollmentsTest : public ::testing::Test {
protected:
    StoreFixture fixture_;
    std::shared_ptr<MemorySharedStorage> shared_ = std::make_shared<MemorySharedStorage>();
    std::shared_ptr<VelkKeyValueStorageManager> store_ = fixture_.makeStore(shared_);
};

TEST_F(KeyValueEnrollmentsTest, KeepsOneRecordPerOrgAndUserBehindTheIndex) {
    EXPECT_TRUE(store_->allEnrollments().empty());
    EXPECT_EQ(store_->enrollmentsCount(), 0);
    // The list names the manager's fixed keys even though nothing has been stored yet.
    EXPECT_EQ(store_->allStorageKeys(), (std::vector<std::string>{kIndexKey, "DeviceSDK_KeyValueStorageVersion"}));

    auto first = fixture_.enroll(store_, "o1", "u9", "e1", 1000, {.push = true, .totp = false, .signedNonce = true});
    // The record key joins org and user with an underscore, so o1 and u9 give o1_u9. The
    // enrollment id is not part of it.
    EXPECT_EQ(indexOf(*shared_), std::vector<std::string>{"o1_u9"});
    const auto record = jsonOf(shared_->data("o1_u9"));
    EXPECT_EQ(record["orgId"], "o1");
    EXPECT_EQ(record["authenticatorData"]["id"], "e1");
    EXPECT_EQ(record["metadata"]["id"], "aut-o1") << "the org's policy metadata goes into the record";

    auto read = std::dynamic_pointer_cast<AuthenticatorEnrollment>(store_->enrollmentById("e1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->organization().url.string(), "https://o1.example.com");
    EXPECT_EQ(read->user().name, "u9 name");
    EXPECT_EQ(read->deviceId(), "device-o1");
    EXPECT_EQ(read->creationDate(), platform::Date(1000));
    EXPECT_EQ(read->storageManager(), store_) << "an enrollment's own saves come back to this store";
    // TOTP is off, so two factors are expected, and the checks below also fix their order: signed
    // nonce before push.
    ASSERT_EQ(read->enrolledFactors().size(), 2u);
    EXPECT_EQ(factorClassName(*read->enrolledFactors()[0]), "VelkFactorSignedNonce");
    EXPECT_EQ(factorClassName(*read->enrolledFactors()[1]), "VelkFactorPush");

    // The same enrollment again: the record is rewritten, the index stays.
    fixture_.logger->clear();
    // The log was cleared just before, so the line found next can only come from this second
    // store.
    store_->storeEnrollment(first);
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Is new authenticator", "Authenticator: false"));
    EXPECT_EQ(indexOf(*shared_), std::vector<std::string>{"o1_u9"});

    // Another enrollment of the same org and user takes the same record.
    store_->storeEnrollment(fixture_.makeEnrollment(store_, "o1", "u9", "e2", 2000));
    EXPECT_EQ(idsOf(store_->allEnrollments()), std::vector<std::string>{"e2"});
    // The record of e1 was overwritten under the shared key o1_u9, so its id can no longer be
    // found and the count stays at 1.
    EXPECT_EQ(store_->enrollmentById("e1"), nullptr);
    EXPECT_EQ(store_->enrollmentsCount(), 1);
}

TEST_F(KeyValueEnrollmentsTest, ReadsOldestFirstAndSkipsWhatCannotBeRead) {
    // The creation dates 3000, 1000 and 2000 do not follow the order of storing, so a correct
    // result needs real sorting.
    fixture_.enroll(store_, "o1", "u1", "late", 3000);
    fixture_.enroll(store_, "o2", "u2", "early", 1000);
    fixture_.enroll(store_, "o1", "u3", "middle", 2000);
    // The index now names five keys: three good records, one key without a record and one whose
    // record is not JSON. This gives the 5 against 3 in the warning checked below.
    shared_->setData(bytesOf(nlohmann::json({"o1_u1", "o2_u2", "o9_gone", "o1_u3", "o1_broken"})), kIndexKey);
    shared_->setData(platform::bytesFromString("{not json"), "o1_broken");

    EXPECT_EQ(idsOf(store_->allEnrollments()), (std::vector<std::string>{"early", "middle", "late"}));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Read enrollment error",
                                          "Failed to read enrollment for key: o9_gone"));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Decode metadata error",
                                          "Failed to decode enrollment metadata for key: o1_broken"));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::warning, "Storage Manager inconsistency",
                                          "Keys count (5) doesn't match Accounts count (3)"));
    // Three index keys begin with o1, but the broken one is dropped, which leaves dates 2000 and
    // 3000 in that order.
    EXPECT_EQ(idsOf(store_->enrollmentsByOrgId("o1")), (std::vector<std::string>{"middle", "late"}));
    EXPECT_EQ(store_->enrollmentsMetadataByOrgId("o1").size(), 2u);
    EXPECT_EQ(store_->enrollmentsCount(), 5) << "the count is the index's";

    // This is valid JSON of the wrong type, so the index has to be checked for its shape and not
    // just for being parseable.
    shared_->setData(platform::bytesFromString("\"not a list\""), kIndexKey);
    EXPECT_TRUE(store_->allEnrollments().empty()) << "a damaged index reads as empty; reads never fail";
}

TEST_F(KeyValueEnrollmentsTest, OneTimePasswordSecretLivesInTheKeychainOnly) {
    fixture_.enroll(store_, "o1", "u1", "e1", 1000, {.push = true, .totp = true});
    // The keychain entry is named after the enrollment id, here totp-key- followed by e1.
    EXPECT_EQ(fixture_.keychainSecret("totp-key-e1"), StoreFixture::totpSecret());

    auto read = std::dynamic_pointer_cast<AuthenticatorEnrollment>(store_->enrollmentById("e1"));
    ASSERT_TRUE(read);
    std::shared_ptr<VelkFactorTOTP> totp;
    // The factor is picked by type because the test makes no assumption about its place in the
    // list.
    for (const auto& factor : read->enrolledFactors()) {
        if (auto match = std::dynamic_pointer_cast<VelkFactorTOTP>(factor)) totp = match;
    }
    ASSERT_TRUE(totp) << "the method comes back with its secret";
    EXPECT_EQ(totp->secret(), StoreFixture::totpSecret());

    // Without its secret the method cannot be used and is left out; the rest of the enrollment stays.
    velk::storage::VelkSecureStorage(std::nullopt).deleteKey("totp-key-e1");
    // The enrollment is read again because the object from before the deletion still holds its own
    // factors. Of push and TOTP only push remains, hence the count of 1.
    read = std::dynamic_pointer_cast<AuthenticatorEnrollment>(store_->enrollmentById("e1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->enrolledFactors().size(), 1u);
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::warning, "TOTP error",
                                          "Failed to read TOTP data from keychain - itemNotFound"));
}

TEST_F(KeyValueEnrollmentsTest, NoStoredValueOrLogLineHoldsTheSecret) {
    fixture_.enroll(store_, "o1", "u1", "e1", 1000, {.push = true, .totp = true, .signedNonce = true});
    fixture_.enroll(store_, "o2", "u2", "e2", 2000, {.push = false, .totp = true});
    (void)store_->allEnrollments();
    // Deleting and backing up are run as well, so that the log lines they write are part of the
    // text searched below.
    store_->deleteEnrollment(store_->enrollmentById("e2"));
    store_->backup();

    const Bytes secret = StoreFixture::totpSecret();
    // The secret is looked for as raw bytes, base64, base32 and lowercase hex, because a leak
    // could take an encoded form that a search for the raw bytes would miss.
    const std::vector<std::string> forms = {platform::stringFromBytes(secret), platform::encoding::base64Encode(secret),
                                            platform::encoding::base32Encode(secret),
                                            platform::encoding::hexLower(secret)};
    std::string dump;
    for (const auto& [key, value] : shared_->snapshot()) dump += key + "=" + jsonText(value) + "\n";
    for (const auto& entry : fixture_.logger->entries())
        dump += entry.eventName + " " + entry.message.value_or("") + "\n";
    // The dump must mention the TOTP factors. Otherwise the searches below would pass simply
    // because no TOTP record was in it.
    ASSERT_NE(dump.find("totpFactors"), std::string::npos);
    for (const auto& form : forms) {
        EXPECT_EQ(dump.find(form), std::string::npos) << form;
    }
    EXPECT_EQ(dump.find("sharedSecret"), std::string::npos);
}

TEST_F(KeyValueEnrollmentsTest, SecretThatCannotBeSavedStoresNothing) {
    // This fixture has its own keychain, which takes no writes, but its manager works on the same
    // shared storage as the test.
    StoreFixture readOnlyKeychain(std::make_shared<ReadOnlyKeychainStore>());
    auto store = readOnlyKeychain.makeStore(shared_);
    store->storeDeviceEnrollment(VelkDeviceEnrollment("device-o1", std::nullopt, "o1", "instance-o1", "tag"), "o1");
    // The policy has to be there first. Without it the store would also fail with a storageError,
    // only for the missing metadata, and the keychain would not be tested.
    store->storeAuthenticatorPolicy(StoreFixture::makePolicy("o1"), "o1");
    // Taken after the device entry and the policy are stored, so the comparison below shows that
    // neither a record nor an index entry was added.
    const auto before = shared_->snapshot();

    auto error = thrownBy<DeviceAuthenticatorError>([&] {
        store->storeEnrollment(
            readOnlyKeychain.makeEnrollment(store, "o1", "u1", "e1", 1000, {.push = false, .totp = true}));
    });
    ASSERT_TRUE(error) << "an enrollment that would come back without its method must not be stored";
    EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::storageError);
    EXPECT_EQ(shared_->snapshot(), before);
    EXPECT_TRUE(store->allEnrollments().empty());
}

TEST_F(KeyValueEnrollmentsTest, OnlyAMissingIndexCountsAsEmpty) {
    // An index that is not there (the storage answers no value) is an empty one.
    {
        auto shared = std::make_shared<MemorySharedStorage>();
        auto store = fixture_.makeStore(shared);
        fixture_.enroll(store, "o1", "u1", "e1", 1000);
        // Only the index is removed; the record of e1 stays. The next store therefore starts a new
        // index that holds o1_u3 alone.
        shared->removeData(kIndexKey);
        EXPECT_NO_THROW(store->storeEnrollment(fixture_.makeEnrollment(store, "o1", "u3", "e3", 3000)));
        EXPECT_EQ(indexOf(*shared), std::vector<std::string>{"o1_u3"});
    }
    // A read that fails is never taken for a missing index, whatever the error says.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        {"wrapped item not found", [] { throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound()); }},
        {"plain item not found", [] { throw StorageError::itemNotFound(); }},
        {"wrapped storage failure",
         [] { throw DeviceAuthenticatorError::storageError(StorageError::generalStorageError("decryption failed")); }},
        {"plain storage failure", [] { throw StorageError::generalStorageError("disk"); }},
        {"other failure", [] { throw std::runtime_error("keychain locked"); }},
    };
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        auto shared = std::make_shared<MemorySharedStorage>();
        auto intercepting = std::make_shared<InterceptingStorage>(shared);
        auto store = fixture_.makeStore(intercepting);
        fixture_.enroll(store, "o1", "u1", "e1", 1000);
        fixture_.enroll(store, "o2", "u2", "e2", 2000);
        const auto before = shared->snapshot();

        // The hook is set after both enrollments are in place and throws for reads of the index
        // only, so other reads and all writes still go through.
        intercepting->setHook([&](InterceptingStorage::Operation operation, const std::string& key) {
            if (operation == InterceptingStorage::Operation::read && key == kIndexKey) failure();
        });
        // thrownBy has to catch a DeviceAuthenticatorError in each case, so the plain StorageError
        // and the runtime_error must reach the caller converted to that type.
        auto stored = thrownBy<DeviceAuthenticatorError>(
            [&] { store->storeEnrollment(fixture_.makeEnrollment(store, "o1", "u3", "e3", 3000)); });
        // This is the only enrollment of o2. If the unreadable index were taken for an empty one,
        // the delete would treat it as the org's last and remove the device entry and the policy
        // too.
        auto deleted = thrownBy<DeviceAuthenticatorError>(
            [&] { store->deleteEnrollment(fixture_.makeEnrollment(store, "o2", "u2", "e2", 2000)); });
        // The hook must go before the final read, since reads of enrollments answer an empty list
        // when the index cannot be read.
        intercepting->setHook(nullptr);

        // The failure reaches the caller and nothing was written: no index of one, no lost org data.
        EXPECT_TRUE(stored);
        EXPECT_TRUE(deleted);
        EXPECT_EQ(shared->snapshot(), before);
        EXPECT_EQ(idsOf(store->allEnrollments()), (std::vector<std::string>{"e1", "e2"}));
    }
}

TEST_F(KeyValueEnrollmentsTest, DamagedIndexIsNeverOverwritten) {
    fixture_.enroll(store_, "o1", "u1", "e1", 1000);
    // One element that is not a string is enough for the whole index to be refused, although its
    // first key is good.
    shared_->setData(platform::bytesFromString("[\"o1_u1\", 42]"), kIndexKey);
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>(
        [&] { store_->storeEnrollment(fixture_.makeEnrollment(store_, "o1", "u2", "e2", 2000)); }));
    // The text is compared as it was written, spacing included, so even a rewrite with the same
    // content in another layout would be noticed.
    EXPECT_EQ(jsonText(shared_->data(kIndexKey)), "[\"o1_u1\", 42]");
    // The refused store leaves no record behind that the index does not list.
    EXPECT_EQ(shared_->data("o1_u2"), std::nullopt);
}

TEST_F(KeyValueEnrollmentsTest, LastEnrollmentOfAnOrgTakesItsDeviceEntryPolicyAndClientKey) {
    // The first two enrollments have separate records but share one device entry, one policy and
    // one client key for o1. These shared items may go only when the second of the two is deleted.
    auto first = fixture_.enroll(store_, "o1", "u1", "e1", 1000, {.push = true, .totp = true});
    auto second = fixture_.enroll(store_, "o1", "u2", "e2", 2000);
    auto other = fixture_.enroll(store_, "o2", "u3", "e3", 3000);
    ASSERT_TRUE(fixture_.keyExists("client-instance-o1"));

    store_->deleteEnrollment(first);
    EXPECT_FALSE(fixture_.keychainSecret("totp-key-e1")) << "the secret goes with its record";
    EXPECT_TRUE(shared_->data("DeviceEnrollment_o1")) << "the org still has an enrollment";
    EXPECT_TRUE(shared_->data("AuthenticatorPolicy_o1"));

    store_->deleteEnrollment(second);
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Last enrollment for the Org",
                                          "Deleting device and policy data"));
    EXPECT_EQ(shared_->data("DeviceEnrollment_o1"), std::nullopt);
    EXPECT_EQ(shared_->data("AuthenticatorPolicy_o1"), std::nullopt);
    EXPECT_FALSE(fixture_.keyExists("client-instance-o1"));
    EXPECT_TRUE(fixture_.keyExists("client-instance-o2"));
    // Both o1 keys have left the index, while the entry, device data and client key of o2 are
    // untouched.
    EXPECT_EQ(indexOf(*shared_), std::vector<std::string>{"o2_u3"});
    EXPECT_TRUE(shared_->data("DeviceEnrollment_o2"));

    // An index holding a key twice loses both.
    shared_->setData(bytesOf(nlohmann::json({"o2_u3", "o2_u3"})), kIndexKey);
    // Removing just one of the two copies would leave a key in the index that points to a deleted
    // record.
    store_->deleteEnrollment(other);
    EXPECT_TRUE(indexOf(*shared_).empty());
}

TEST_F(KeyValueEnrollmentsTest, UnreadableIndexAfterADeleteKeepsTheOrgData) {
    auto intercepting = std::make_shared<InterceptingStorage>(shared_);
    auto store = fixture_.makeStore(intercepting);
    auto enrollment = fixture_.enroll(store, "o1", "u1", "e1", 1000);
    // Counts reads of the index only, because the increment comes last in the condition. The first
    // read makes it 1 and passes; the second makes it 2 and throws.
    int indexReads = 0;
    intercepting->setHook([&](InterceptingStorage::Operation operation, const std::string& key) {
        // The delete's own read passes; the check for the org's remaining enrollments cannot read the index.
        if (operation == InterceptingStorage::Operation::read && key == kIndexKey && ++indexReads > 1) {
            throw DeviceAuthenticatorError::storageError(StorageError::generalStorageError("decryption failed"));
        }
    });
    // The delete itself must not throw. When the manager cannot tell whether the org has other
    // enrollments, it keeps the device entry, the policy and the client key.
    store->deleteEnrollment(enrollment);
    intercepting->setHook(nullptr);
    EXPECT_TRUE(shared_->data("DeviceEnrollment_o1"));
    EXPECT_TRUE(shared_->data("AuthenticatorPolicy_o1"));
    EXPECT_TRUE(fixture_.keyExists("client-instance-o1"));
}

TEST_F(KeyValueEnrollmentsTest, RecordKeepsTheOrgMetadataWhenThePolicyIsGone) {
    auto enrollment = fixture_.enroll(store_, "o1", "u1", "e1", 1000);
    shared_->removeData("AuthenticatorPolicy_o1");
    // With the policy gone, the metadata is carried over from the record already stored for this
    // org and user, so rewriting the record does not lose it.
    store_->storeEnrollment(enrollment);
    EXPECT_EQ(jsonOf(shared_->data("o1_u1"))["metadata"]["id"], "aut-o1");

    // Neither a policy nor an earlier record: nothing to take the metadata from.
    auto error = thrownBy<DeviceAuthenticatorError>(
        [&] { store_->storeEnrollment(fixture_.makeEnrollment(store_, "o7", "u1", "e7", 1000)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->debugDescription(), "storageError(itemNotFound)");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Failed to store authenticator",
                                          "Reason: failed to fetch policy for org: o7"));
    EXPECT_EQ(shared_->data("o7_u1"), std::nullopt);
}

TEST_F(KeyValueEnrollmentsTest, OnlyItsOwnEnrollmentsCanBeKept) {
    auto foreign = std::make_shared<ForeignEnrollment>();
    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs a single one to be deduced.
    for (auto operation :
         {+[](VelkKeyValueStorageManager&store, const std::shared_ptr<AuthenticatorEnrollmentProtocol>&e) {
              store.storeEnrollment(e);
          },
          +[](VelkKeyValueStorageManager&store, const std::shared_ptr<AuthenticatorEnrollmentProtocol>&e) {
              store.deleteEnrollment(e);
          }}) {
        auto error = thrownBy<DeviceAuthenticatorError>([&] { operation(*store_, foreign); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->debugDescription(), "internalError(\"Invalid Object Type\")");
    }
    // The object's type is checked before anything is written, so not even an empty index appears.
    EXPECT_TRUE(shared_->snapshot().empty());
}

TEST_F(KeyValueEnrollmentsTest, ConcurrentWritersLoseNoEnrollment) {
    // Each org gets its policy before the threads start, since storing an enrollment takes the
    // org's metadata from there.
    for (const char* org : {"o1", "o2", "o3", "o4"}) {
        store_->storeDeviceEnrollment(fixture_.makeDeviceEnrollment(org), org);
        store_->storeAuthenticatorPolicy(StoreFixture::makePolicy(org), org);
    }
    std::vector<std::shared_ptr<AuthenticatorEnrollment>> enrollments;
    for (int index = 0; index < 16; ++index) {
        // The 16 enrollments are spread over four orgs by remainder: index 5 gives 5 % 4 + 1 = 2,
        // so e5 belongs to user u5 in o2.
        const std::string org = "o" + std::to_string(index % 4 + 1);
        enrollments.push_back(
            fixture_.makeEnrollment(store_, org, "u" + std::to_string(index), "e" + std::to_string(index), index));
    }
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&, worker] {
            // A worker takes every fourth index, so worker 1 handles 1, 5, 9 and 13, all of org
            // o2. The records never collide, and the shared index is what the threads compete for.
            for (int index = worker; index < 16; index += 4) {
                store_->storeEnrollment(enrollments[index]);
                (void)store_->authenticatorPolicyForOrgId("o" + std::to_string(worker + 1));
                (void)store_->enrollmentsByOrgId("o1");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The count comes from the index and the list from the records. An update of the index that
    // overwrote another thread's would leave fewer than 16 in both.
    EXPECT_EQ(store_->enrollmentsCount(), 16);
    EXPECT_EQ(store_->allEnrollments().size(), 16u);
}

}  // namespace
}  // namespace velk::sdk::testing
