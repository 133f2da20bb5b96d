// The encrypted application-group store: round trips, the wipe rule and its reports, sharing between processes.
#include <gtest/gtest.h>

#include <chrono>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using platform::bytesFromString;
using velk::logger::VelkLoggerLogLevel;
using velk::sdk::StorageError;

// A key store whose pair cannot encrypt with the algorithm it names.
class MismatchedKeyStore : public KeyPairProviderProtocol {
public:
    explicit MismatchedKeyStore(std::shared_ptr<KeychainManager> inner) : inner_(std::move(inner)) {}
    AsymmetricKeyPair makeKeyPair() override { return inner_->makeKeyPair(); }
    bool deleteKey() override { return inner_->deleteKey(); }
    // Names an RSA algorithm while the wrapped manager, as the fixture sets it up by default,
    // hands out a pair for eceisAESGCM. The pair is thus found, but encryption with it fails.
    platform::KeyAlgorithm keyAlgorithm() const override {
        return platform::kSecKeyAlgorithmRSAEncryptionOAEPSHA512AESGCM;
    }

private:
    std::shared_ptr<KeychainManager> inner_;
};

class UserDefaultsManagerTest : public ::testing::Test {
public:  // the table's cases act through the fixture
    // The error a call throws, as "<kind>:<message>"; "none" when it returns.
    template <typename Call>
    std::string failureOf(Call&& call) {
        // An error without a message still keeps its colon, as in "itemNotFound:". Exceptions of
        // other types are not caught and fail the test.
        try {
            call();
            return "none";
        } catch (const StorageError& error) {
            return std::string(velk::sdk::toString(error.kind())) + ":" + error.message();
        } catch (const velk::sdk::DeviceAuthenticatorError& error) {
            return error.debugDescription();
        }
    }

    // Reports are sent through the main queue and do not arrive until the test runs it. The result
    // is the total the current recorder holds, not the number that arrived in this call.
    std::size_t pumpReports() {
        fixture_.runLoop_->runPending();
        return fixture_.reports_->reports().size();
    }

    StoreFixture fixture_;
    std::shared_ptr<UserDefaultsManager> store_ = fixture_.store();
};

TEST_F(UserDefaultsManagerTest, RoundTripsPlainAndEncryptedValues) {
    store_->save(bytesFromString("plain"), "p", false);
    store_->save(bytesFromString("secret"), "e", true);
    EXPECT_EQ(store_->data("p", true, false), bytesFromString("plain"));
    EXPECT_EQ(store_->data("e", false, false), bytesFromString("secret"));
    // The same key read without decryption must not show the plaintext; otherwise the line above
    // would pass for a value stored as it was given.
    EXPECT_NE(store_->data("e", true, false), bytesFromString("secret"));
    // Sorted because the test relies on no particular order of the keys.
    auto keys = store_->keys("");
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"e", "p"}));
    EXPECT_EQ(store_->keys("e"), std::vector<std::string>{"e"});
    EXPECT_EQ(pumpReports(), 0u);
}

// When the store wipes itself, and when it must not.
TEST_F(UserDefaultsManagerTest, WipeRule) {
    struct Case {
        const char* name;
        // May be left empty, in which case the loop skips it.
        std::function<void(StoreFixture&)> prepare;
        std::function<std::string(UserDefaultsManagerTest&, UserDefaultsManager&)> act;
        std::string failure;
        bool wiped;
        std::vector<std::string> reportTitles;
    };
    // Captures by value because the returned closure runs long after this call has ended. The
    // second argument of data() is false, so the value is always treated as encrypted, even the
    // one saved as plain.
    const auto read = [](const char* key, bool forbid) {
        return [key, forbid](UserDefaultsManagerTest& test, UserDefaultsManager& store) {
            return test.failureOf([&] { (void)store.data(key, false, forbid); });
        };
    };
    // A wipe needs a keychain that answers and a value or pair that still does not work: "plain"
    // is no ciphertext, the pair is gone, or the algorithm does not fit. Forbidding the cleanup
    // changes only the consequence, not the error thrown. A failed write may be reported without a
    // wipe, as the "Encryption Error" of the locked keychain shows.
    const std::vector<Case> cases = {
        {"nothing stored", {}, read("missing", false), "itemNotFound:", false, {}},
        {"stored pair cannot open the value", {}, read("plain", false), "generalStorageError:Failed to decrypt data",
         true, {"cleanupUserDefaults"}},
        {"cleanup forbidden", {}, read("plain", true), "generalStorageError:Failed to decrypt data", false, {}},
        {"no pair at all",
         [](StoreFixture& f) { (void)f.keyStore()->deleteKey(); }, read("record", false),
         "generalStorageError:Failed to decrypt data", true, {"cleanupUserDefaults"}},
        // A locked Secret Service: the values are fine, so nothing goes and no key is made.
        {"keychain locked on read",
         [](StoreFixture& f) { f.store_->failWith(platform::errSecInteractionNotAllowed); }, read("record", false),
         "generalStorageError:Failed to decrypt data", false, {}},
        {"keychain locked on write",
         [](StoreFixture& f) { f.store_->failWith(platform::errSecInteractionNotAllowed); },
         [](UserDefaultsManagerTest& test, UserDefaultsManager& store) {
             return test.failureOf([&] { store.save(bytesFromString("x"), "new", true); });
         },
         "generalStorageError:Failed to encrypt data", false, {"Encryption Error"}},
        {"algorithm not supported on encryption", {},
         [](UserDefaultsManagerTest& test, UserDefaultsManager&) {
             // A second manager over the same suite, keychain and recorder, so its wipe and its
             // report are visible through store_ and reports_.
             auto mismatched = test.fixture_.store(kAppGroup, std::make_shared<MismatchedKeyStore>(test.fixture_.keyStore()));
             return test.failureOf([&] { mismatched->save(bytesFromString("x"), "new", true); });
         },
         "generalStorageError:Failed to encrypt data while accessing key: new", true, {"cleanupUserDefaults"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cleanup has to reach the keychain to delete the pair left by the case before.
        fixture_.store_->answerNormally();
        (void)store_->cleanupUserDefaults();
        // Delivers the report of the cleanup just made, so that it does not count towards this
        // case.
        pumpReports();
        fixture_.reports_ = std::make_shared<RecordingCrashReporting>();
        // A manager is built with the recorder that reports_ holds at that moment, so it has to be
        // made again after the recorder is replaced.
        store_ = fixture_.store();
        store_->save(bytesFromString("record"), "record", true);
        store_->save(bytesFromString("plain"), "plain", false);
        // Taken after the encrypted save, which makes the pair, and before prepare can lock the
        // keychain or delete it.
        const auto itemsBefore = fixture_.store_->keyItems(kRecordKeyTag);
        if (c.prepare) c.prepare(fixture_);

        EXPECT_EQ(c.act(*this, *store_), c.failure);
        EXPECT_TRUE(fixture_.reports_->reports().empty()) << "reports go through the main queue";
        EXPECT_EQ(pumpReports(), c.reportTitles.size());
        // The second bound keeps the index valid when fewer reports arrived than expected; the
        // count itself was checked above.
        for (std::size_t i = 0; i < c.reportTitles.size() && i < fixture_.reports_->reports().size(); ++i) {
            EXPECT_EQ(fixture_.reports_->reports()[i].title, c.reportTitles[i]);
        }
        // The record can be decrypted below only once the keychain answers again.
        fixture_.store_->answerNormally();
        EXPECT_EQ(store_->keys("").empty(), c.wiped);
        if (!c.wiped && c.name != std::string("no pair at all")) {
            EXPECT_EQ(fixture_.store_->keyItems(kRecordKeyTag), itemsBefore) << "no key made or removed";
            // Decrypting the old record shows that the value and the pair it needs have both
            // survived.
            EXPECT_EQ(store_->data("record", false, false), bytesFromString("record"));
        }
    }
}

TEST_F(UserDefaultsManagerTest, WipeReportsCarryTheirErrorsAndLogWhetherTheyWereHandedOver) {
    (void)store_->cleanupUserDefaults();
    // A wipe is reported even when, as here, the suite held nothing.
    EXPECT_EQ(pumpReports(), 1u);
    EXPECT_EQ(fixture_.reports_->reports()[0].description, "Forced Cleaning up of QN data storage");
    EXPECT_EQ(fixture_.reports_->reports()[0].errorDomain, "Quarnel.CleanupUserDefaultsError");
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::info, "Storage Management",
                                           "Succcessfully reported the force cleanup of QN data storage"));
    // The recorder now calls onFailure, and the manager logs an error in place of the success
    // line. The report itself is still recorded.
    fixture_.reports_->setFailing(true);
    (void)store_->cleanupUserDefaults();
    pumpReports();
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "Storage Management",
                                           "Failed to report the force cleanup of QN data storage"));
}

TEST_F(UserDefaultsManagerTest, AfterAWipeTheNextSaveMakesANewPair) {
    store_->save(bytesFromString("before"), "old", true);
    // makeKeyPair returns the stored pair when there is one, so this is the pair that encrypted
    // "before".
    const auto oldPair = fixture_.keyStore()->makeKeyPair();
    EXPECT_TRUE(store_->cleanupUserDefaults());
    // The wipe makes no replacement; the new pair appears only with the encrypted save that
    // follows.
    EXPECT_TRUE(fixture_.store_->keyItems(kRecordKeyTag).empty());
    store_->save(bytesFromString("after"), "new", true);
    // The labels of the public keys tell the two pairs apart.
    EXPECT_NE(fixture_.keyStore()->makeKeyPair().publicKey().applicationLabel(), oldPair.publicKey().applicationLabel());
    EXPECT_EQ(store_->keys(""), std::vector<std::string>{"new"});
    EXPECT_EQ(store_->data("new", false, false), bytesFromString("after"));
}

// A group this build is not entitled to has no suite: everything but the wipe fails; the wipe still deletes the
// pair.
TEST_F(UserDefaultsManagerTest, UnentitledGroup) {
    store_->save(bytesFromString("x"), "k", true);
    // Only the suite differs: the default key store uses the same keychain group and tag, so this
    // manager shares its pair with store_.
    auto unentitled = fixture_.store("OTHERTEAM1.group.someone.else");
    const std::string missing = failureOf([&] { (void)unentitled->keys(""); });
    EXPECT_NE(missing.find("missingAppGroupEntitlement"), std::string::npos) << missing;
    // Saved unencrypted, so the failure comes from the missing suite and involves no key.
    EXPECT_EQ(failureOf([&] { unentitled->save(bytesFromString("x"), "k", false); }), missing);
    EXPECT_EQ(failureOf([&] { (void)unentitled->data("k", true, false); }), missing);
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "Storage Management",
                                           "Failure to initialize user defaults"));
    EXPECT_TRUE(unentitled->cleanupUserDefaults());
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "Storage Management",
                                           "Failed to initialize userdefaults, just cleaning up keys"));
    EXPECT_TRUE(fixture_.store_->keyItems(kRecordKeyTag).empty());
    // Listing the names needs no key, so it works although the pair shared by both managers is
    // gone.
    EXPECT_EQ(store_->keys(""), std::vector<std::string>{"k"}) << "the real suite was not touched";
}

// The application and the extension write the same suite: two processes writing different keys at once lose
// nothing.
TEST_F(UserDefaultsManagerTest, TwoProcessesWritingAtOnceLoseNothing) {
    (void)fixture_.keyStore()->makeKeyPair();  // both children encrypt with the pair made here
    constexpr int kWrites = 40;
    // Returns a closure with its own copy of the prefix, because the parameter is gone by the time
    // the child runs.
    const auto writer = [&](const std::string& prefix) {
        return [this, prefix] {
            for (int i = 0; i < kWrites; ++i) {
                // Each value equals its key, so a value that landed under the wrong key would show
                // when read back.
                store_->save(bytesFromString(prefix + std::to_string(i)), prefix + std::to_string(i), true);
            }
        };
    };
    quarnel::testsupport::ChildProcess first(writer("app-"));
    quarnel::testsupport::ChildProcess second(writer("ext-"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    ASSERT_EQ(first.waitUntil(deadline), 0);
    ASSERT_EQ(second.waitUntil(deadline), 0);
    // Two writers with 40 keys each and different prefixes must leave 80 entries; fewer would mean
    // that one process had overwritten the other's changes.
    EXPECT_EQ(store_->keys("").size(), 2u * kWrites);
    for (const std::string prefix : {"app-", "ext-"}) {
        for (int i = 0; i < kWrites; ++i) {
            // The parent decrypts what both children wrote, which works only if they used the one
            // pair made before they started.
            EXPECT_EQ(store_->data(prefix + std::to_string(i), false, false),
                      bytesFromString(prefix + std::to_string(i)));
        }
    }
}

}  // namespace
}  // namespace quarnel
