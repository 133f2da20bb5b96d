// The record-encryption key pair in the keychain, on the in-memory and the SQLite store.
#include <gtest/gtest.h>

#include "Authenticator/Manager/Storage/EncryptionManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using platform::KeychainQuery;
using velk::logger::VelkLoggerLogLevel;

// Runs the key-pair tests on two keychain stores, one in memory and one in SQLite with its master
// key in a file. A Backend supplies a name and a factory; the fixture calls the factory with its
// temporary folder and builds a StoreFixture on the result. Tests take key stores from that
// fixture, change the keychain behind them with removeHalf() or failWith(), then compare keys,
// statuses, log lines and metrics events. Logger and metrics are shared by the key stores of one
// test, so a test that counts entries first clears them or notes the earlier count.
struct Backend {
    std::string name;
    std::function<std::shared_ptr<platform::KeychainStore>(const std::filesystem::path&)> make;
};

// GoogleTest appends this to the test name, so it must be unique and hold only letters, digits and
// underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}
// GoogleTest finds this by argument lookup when it prints the parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

class KeyPairTest : public ::testing::TestWithParam<Backend> {
protected:
    // The key pair is read and made off the main queue, where opening a database may wait: the test thread is not
    // the main one here (the fixture made it so).
    KeyPairTest() : fixture_(GetParam().make(folder_.path())) { platform::MainQueue::setExecutor(nullptr); }

    // Removes one half of the pair directly, as a damaged keychain would.
    void removeHalf(const char* label) {
        // Class, tag and label are set together so that the query matches one half; without the
        // label both halves share the same tag.
        KeychainQuery query;
        query.itemClass = platform::kSecClassKey;
        query.setApplicationTag(kRecordKeyTag);
        query.label = label;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(fixture_.keychain_->deleteMatching(query), platform::errSecSuccess);
    }

    bool logged(VelkLoggerLogLevel level, const std::string& text) const {
        return fixture_.logger_->contains(level, "Encryption Keys", text);
    }

    // Must stay declared before fixture_: the constructor passes this folder's path to the
    // factory, and the reverse order of destruction releases the store before the folder goes.
    quarnel::testsupport::TemporaryDirectory folder_;
    StoreFixture fixture_;
};

TEST_P(KeyPairTest, StoredPairIsReturnedAndAMissingOneIsMade) {
    auto keys = fixture_.keyStore();
    const auto made = keys->makeKeyPair();
    EXPECT_TRUE(logged(VelkLoggerLogLevel::info, "Creating new key-pair tag as com.velk.macqn.UserDefault and label as "
                                                 "private: com.velk.macqn.private and public: com.velk.macqn.public"));
    // Emptied so that the zero count below speaks for the second call alone.
    fixture_.logger_->clear();

    // A second key store object is used, so the pair has to come from the keychain and not from
    // anything the first object holds.
    const auto again = fixture_.keyStore()->makeKeyPair();
    EXPECT_EQ(again.publicKey().applicationLabel(), made.publicKey().applicationLabel());
    EXPECT_EQ(again.privateKey().applicationLabel(), made.privateKey().applicationLabel());
    EXPECT_EQ(fixture_.logger_->count(), 0u);
    // Two items are the two halves of one pair; a second pair made by mistake would add to them.
    EXPECT_EQ(fixture_.store_->keyItems(kRecordKeyTag).size(), 2u);
    EXPECT_FALSE(keys->canUseSecureEnclave());
}

// A surviving half is removed before a new pair is made, so lookups never pair halves of two pairs.
TEST_P(KeyPairTest, SurvivingHalfIsReplacedWithTheNewPair) {
    for (const char* lost : {KeychainManager::kPublicLabel, KeychainManager::kPrivateLabel}) {
        SCOPED_TRACE(lost);
        // The first round finds no pair and the second finds the one left by the first, so
        // deleteKey() levels both. Its result is dropped because it is false when there is nothing
        // to delete.
        auto keys = fixture_.keyStore();
        (void)keys->deleteKey();
        const auto old = keys->makeKeyPair();
        removeHalf(lost);

        const auto fresh = keys->makeKeyPair();
        // A different public key shows that the pair was made anew, also in the round where the
        // public half survived.
        EXPECT_NE(fresh.publicKey().applicationLabel(), old.publicKey().applicationLabel());
        const auto items = fixture_.store_->keyItems(kRecordKeyTag);
        // A survivor left beside the new pair would make three items. The ASSERT also guards the
        // two index accesses that follow.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_NE(items[0].second, items[1].second);

        // The round trip proves that the halves belong together: data sealed for one pair's public
        // key cannot be opened with another pair's private key.
        EncryptionManager encryption(keys, fixture_.logger_);
        const auto sealed = encryption.encryptData(platform::bytesFromString("record"));
        EXPECT_EQ(encryption.decryptData(sealed), platform::bytesFromString("record"));
    }
}

// A missing key is an answer (the launch check passes); any other status fails the check once, with one event.
TEST_P(KeyPairTest, LookupStatuses) {
    // Nothing has been stored yet, so this lookup meets an absent key: it returns false, and
    // neither the log nor the metrics gain an entry.
    auto keys = fixture_.keyStore("default", EncryptionType::eceisAESGCM, std::nullopt);
    EXPECT_FALSE(keys->retrieveExistingKey(true));
    EXPECT_TRUE(keychainAnswers(*keys));
    EXPECT_EQ(fixture_.logger_->count(), 0u);
    EXPECT_TRUE(fixture_.metrics_->events().empty());

    // The group given here is one the keychain refuses, which turns the lookup into
    // errSecMissingEntitlement (-34018) instead of a plain absence.
    auto unentitled = fixture_.keyStore("default", EncryptionType::eceisAESGCM, std::string("OTHERTEAM1.group.other"));
    EXPECT_FALSE(keychainAnswers(*unentitled));
    EXPECT_TRUE(logged(VelkLoggerLogLevel::error, "Failed to find the key in keychain. OSStatus -34018"));
    const auto events = fixture_.metrics_->events();
    // The metrics were empty before the refused lookup, so this single event belongs to it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "appDBKey:Retrieval:Error");
    EXPECT_EQ(events[0].type, "error");
    EXPECT_EQ(events[0].properties, (EventProperties{{"osstatus", "-34018"}}));
}

// The keychain's status decides what the key check says: absent keys are readable, a locked or unreachable
// keychain is unavailable and a data folder or database file that takes no writes unwritable (the check may answer
// later), a keychain whose master key opens nothing is lost, anything else is a failure of the keys.
TEST_P(KeyPairTest, KeyCheckTellsALockedKeychainFromFailedKeys) {
    const std::pair<platform::OSStatus, AppKeyStatus> cases[] = {
        {platform::errSecItemNotFound, AppKeyStatus::readable},
        {platform::errSecInteractionNotAllowed, AppKeyStatus::unavailable},
        {platform::errSecNotAvailable, AppKeyStatus::unavailable},
        {platform::errSecDiskFull, AppKeyStatus::unwritable},
        {platform::errSecWrPerm, AppKeyStatus::unwritable},
        {platform::errSecFileAccessDenied, AppKeyStatus::unwritable},
        {platform::errSecInvalidKeychain, AppKeyStatus::lost},
        {platform::errSecDecode, AppKeyStatus::failed},
        {platform::errSecMissingEntitlement, AppKeyStatus::failed},
    };
    // A real pair is stored first, so every later answer other than readable comes from the
    // scripted status and not from absent keys.
    auto keys = fixture_.keyStore();
    (void)keys->makeKeyPair();
    EXPECT_EQ(checkAppKeys(*keys), AppKeyStatus::readable);
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        // The status stays in force for both checks of the round, until the next failWith() or
        // answerNormally().
        fixture_.store_->failWith(status);
        // Starts as success, so a cause that checkAppKeys() leaves untouched fails the comparison
        // in the named cases.
        platform::OSStatus cause = platform::errSecSuccess;
        EXPECT_EQ(checkAppKeys(*keys, &cause), expected);
        // The cause is what a wait or the key reset names; failed keys name none.
        const bool named = expected != AppKeyStatus::readable && expected != AppKeyStatus::failed;
        if (named) {
            EXPECT_EQ(cause, status);
        }
        // The yes-or-no check agrees with the detailed one: of the nine statuses only
        // errSecItemNotFound counts as an answer.
        EXPECT_EQ(keychainAnswers(*keys), expected == AppKeyStatus::readable);
    }
    fixture_.store_->answerNormally();
}

// Each case makes a whole pair, removes the listed halves and then calls deleteKey(), which is
// true only when both halves were there. The assertion that no items remain also gives the next
// case an empty start.
TEST_P(KeyPairTest, DeleteKeyStatuses) {
    struct Case {
        const char* name;
        // Labels taken away before deleteKey() runs, so "private half only" lists the public
        // label.
        std::vector<const char*> removedFirst;
        bool expected;
        // Null when no error is expected; the log and metrics checks are then skipped.
        const char* errorLine;
    };
    // With no pair both halves are missing, yet one event is expected and the line checked is the
    // public key's. Status -25300 is errSecItemNotFound.
    for (const auto& c : {Case{"whole pair", {}, true, nullptr},
                          Case{"no pair", {KeychainManager::kPublicLabel, KeychainManager::kPrivateLabel}, false,
                               "Error deleting public key with OSStatus -25300"},
                          Case{"private half only", {KeychainManager::kPublicLabel}, false,
                               "Error deleting public key with OSStatus -25300"},
                          Case{"public half only", {KeychainManager::kPrivateLabel}, false,
                               "Error deleting private key with OSStatus -25300"}}) {
        SCOPED_TRACE(c.name);
        fixture_.logger_->clear();
        auto keys = fixture_.keyStore();
        (void)keys->makeKeyPair();
        for (const char* label : c.removedFirst) removeHalf(label);
        // The log is cleared for each case but the events pile up, so the new one is found by
        // comparing with this count.
        const auto eventsBefore = fixture_.metrics_->events().size();

        EXPECT_EQ(keys->deleteKey(), c.expected);
        EXPECT_TRUE(fixture_.store_->keyItems(kRecordKeyTag).empty());  // both deletions are always attempted
        if (c.errorLine) {
            EXPECT_TRUE(logged(VelkLoggerLogLevel::error, c.errorLine));
            ASSERT_EQ(fixture_.metrics_->events().size(), eventsBefore + 1);
            EXPECT_EQ(fixture_.metrics_->events().back().name, "appDBKey:Deletion:Error");
            EXPECT_EQ(fixture_.metrics_->events().back().properties.at("osstatus"), "-25300");
        }
    }
}

// The key type follows from the encryption type handed to keyStore(); both halves report the
// 2048-bit modulus size.
TEST_P(KeyPairTest, RsaPairsAre2048BitsAndStayInSoftware) {
    auto keys = fixture_.keyStore("rsa", EncryptionType::rsaAESGCM);
    EXPECT_FALSE(keys->canUseSecureEnclave());
    EXPECT_EQ(keys->keyAlgorithm(), platform::kSecKeyAlgorithmRSAEncryptionOAEPSHA512AESGCM);
    const auto pair = keys->makeKeyPair();
    EXPECT_EQ(pair.publicKey().keyType(), platform::kSecAttrKeyTypeRSA);
    EXPECT_EQ(pair.publicKey().sizeInBits(), 2048);
    EXPECT_EQ(pair.privateKey().sizeInBits(), 2048);
}

TEST_P(KeyPairTest, FailedGenerationIsReportedOnce) {
    // Set before any key is made, so generation itself meets errSecInteractionNotAllowed, the
    // -25308 in the expected message.
    fixture_.store_->failWith(platform::errSecInteractionNotAllowed);
    auto keys = fixture_.keyStore();
    try {
        (void)keys->makeNewKeyPair();
        // FAIL() records the failure and returns from the test; it throws nothing, so the catch
        // below cannot mistake it for the expected error.
        FAIL() << "generation succeeded";
    } catch (const VelkEncryptionError& error) {
        EXPECT_EQ(error, VelkEncryptionError::keyGenerationFailed("Key pair generation failed. OSStatus -25308"));
    }
    ASSERT_EQ(fixture_.metrics_->events().size(), 1u);
    EXPECT_EQ(fixture_.metrics_->events()[0].name, "appDBKey:Creation:Error");
}

INSTANTIATE_TEST_SUITE_P(Backends, KeyPairTest,
                         ::testing::Values(Backend{"InMemory",
                                                   [](const std::filesystem::path&) {
                                                       return platform::makeInMemoryKeychainStore();
                                                   }},
                                           Backend{"SqliteWithKeyFile",
                                                   [](const std::filesystem::path& folder) {
                                                       platform::SqliteKeychainStoreOptions options;
                                                       // Lies in the fixture's own temporary folder, so no
                                                       // test sees the keys of another.
                                                       options.databasePath = folder / "keychain.db";
                                                       // With the master key in a file the SQLite runs need
                                                       // no Secret Service session.
                                                       options.masterKeyLocation =
                                                           platform::KeychainMasterKeyLocation::file;
                                                       return platform::makeSqliteKeychainStore(options);
                                                   }}),
                         backendName);

}  // namespace
}  // namespace quarnel
