/*
 * Tests the crypto manager's handling of keys on in-memory keychains: generation, replacement,
 * lookup, deletion, access groups, health checks and the team identifier. Most tests make a
 * manager for an access group, generate keys by tag, and then compare what the manager returns
 * with what a direct keychain query shows. Managers share the fixture's logger, so an entry count
 * covers everything logged since the last clear. FaultyStore goes underneath a keychain to make
 * chosen writes fail, and it has to be installed before the manager that should use it is made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/CryptoHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/HexString.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ShortVersionString.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk {
namespace {

using platform::OSStatus;
using testing::KeychainTest;
using velk::logger::VelkLoggerLogLevel;

// A store that fails chosen writes: every insert, or the next few removals.
class FaultyStore : public platform::KeychainStore {
public:
    // errSecSuccess means inserts work. Another status is returned by each insert until the field
    // is set back.
    OSStatus failInsertsWith = platform::errSecSuccess;
    // Runs down by one with each refused removal. With 1, the first removal fails and a second one
    // reaches the inner store.
    int removalsToFail = 0;
    OSStatus failRemovalsWith = platform::errSecIO;

    // Runs the body against a wrapper around the inner store's transaction, so the faults strike
    // inside a real transaction and the inner store sees the body's failing status as its result.
    // The wrapper lives on the stack of this callback, so the body must not keep a reference to
    // it.
    OSStatus perform(bool write, const std::function<OSStatus(platform::KeychainStoreTransaction&)>& body) override {
        return inner_->perform(write, [&](platform::KeychainStoreTransaction& transaction) {
            Transaction faulty(transaction, *this);
            return body(faulty);
        });
    }

private:
    // Passes reads and updates straight through and steps in just for insert and remove. It holds
    // references to both the inner transaction and the store, and so must not outlive either.
    class Transaction : public platform::KeychainStoreTransaction {
    public:
        Transaction(platform::KeychainStoreTransaction& inner, FaultyStore& store) : inner_(inner), store_(store) {}
        OSStatus items(platform::KeychainItemClass itemClass,
                       std::vector<platform::StoredKeychainItem>* result) override {
            return inner_.items(itemClass, result);
        }
        OSStatus readSecret(const std::string& id, platform::KeychainSecret* result) override {
            return inner_.readSecret(id, result);
        }
        OSStatus insert(const platform::StoredKeychainItem& item, const platform::KeychainSecret& secret) override {
            // Returns before the inner store is touched, so a refused insert leaves nothing
            // behind.
            if (store_.failInsertsWith != platform::errSecSuccess) return store_.failInsertsWith;
            return inner_.insert(item, secret);
        }
        OSStatus updateAttributes(const platform::StoredKeychainItem& item) override {
            return inner_.updateAttributes(item);
        }
        OSStatus updateSecret(const std::string& id, const platform::KeychainSecret& secret) override {
            return inner_.updateSecret(id, secret);
        }
        OSStatus remove(const std::string& id) override {
            // The count is kept in the store and not in this object, so it carries over when an
            // operation opens more than one transaction.
            if (store_.removalsToFail > 0) {
                --store_.removalsToFail;
                return store_.failRemovalsWith;
            }
            return inner_.remove(id);
        }
        std::uint64_t generation() override { return inner_.generation(); }

    private:
        platform::KeychainStoreTransaction& inner_;
        FaultyStore& store_;
    };

    std::shared_ptr<platform::KeychainStore> inner_ = platform::makeInMemoryKeychainStore();
};

class VelkCryptoManagerTest : public KeychainTest {
protected:
    // No keychain is passed, so these managers work on the process's keychain, the one keyItems
    // looks into unless a test swaps it.
    std::shared_ptr<VelkCryptoManager> manager(const std::string& group = testing::kGroupA) {
        return std::make_shared<VelkCryptoManager>(group, std::make_shared<SecKeyHelper>(), logger_);
    }

    // The order of the flags differs from the manager's own generate, which takes secureEnclave
    // before useBiometrics. They are all bools, so a swapped pair would still compile; keep the
    // mapping below in step with both signatures.
    platform::KeyRef generate(VelkCryptoManager& crypto, const std::string& tag, bool useBiometrics = false,
                              std::optional<BiometricEnrollmentSettings> settings = std::nullopt,
                              bool otherDevice = false, bool secureEnclave = false) {
        return crypto.generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, secureEnclave, useBiometrics,
                               otherDevice, settings);
    }

    std::size_t count(const std::string& eventName) {
        std::size_t n = 0;
        for (const auto& entry : logger_->entries()) n += entry.eventName == eventName;
        return n;
    }
};

// Generates twice under one tag. The first call must be silent, and the second must leave a single
// item and one info entry naming the tag.
TEST_F(VelkCryptoManagerTest, GenerationLeavesOneKeyPerTagAndLogsAReplacement) {
    auto crypto = manager();
    const platform::KeyRef first = generate(*crypto, "tag-1");
    EXPECT_EQ(first.keyClass(), platform::kSecAttrKeyClassPublic);
    EXPECT_EQ(first.sizeInBits(), 256);
    EXPECT_EQ(logger_->count(), 0u) << "a fresh tag logs nothing";
    EXPECT_EQ(keyItems("tag-1").size(), 1u);

    const platform::KeyRef second = generate(*crypto, "tag-1");
    EXPECT_FALSE(second == first);
    ASSERT_EQ(logger_->count(), 1u);
    const auto entry = logger_->entries().front();
    EXPECT_EQ(entry.level, VelkLoggerLogLevel::info);
    EXPECT_EQ(entry.eventName, "Existing key deleted");
    EXPECT_EQ(entry.message, "tag: tag-1");

    const auto items = keyItems("tag-1");
    ASSERT_EQ(items.size(), 1u);
    // The label ties the one remaining item to the second key, which shows that the first was the
    // one removed.
    EXPECT_EQ(items.front().attributes->applicationLabel, second.applicationLabel());
    // The tag holds a single item, so the public key read here has to come from the same item as
    // the private key.
    auto read = crypto->get(CryptoKeyType::publicKey, "tag-1", std::make_shared<platform::LAContext>());
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == second);
}

// Each row generates a key and reads back the stored attributes, to check how the two switches and
// the optional settings turn into flags and accessibility.
TEST_F(VelkCryptoManagerTest, StoresTheAccessControlAndAccessibilityItWasAskedFor) {
    struct Row {
        bool useBiometrics;
        std::optional<BiometricEnrollmentSettings> settings;
        bool otherDevice;
        std::uint32_t flags;
        platform::KeychainAccessibility accessible;
    };
    const BiometricEnrollmentSettings anyBiometry{platform::kSecAccessControlBiometryAny};
    // Settings count just when useBiometrics is true: the second row passes anyBiometry with it
    // off and still expects flags 0. With it on and no settings, the flags fall back to
    // BiometryCurrentSet. Separately, otherDevice chooses AfterFirstUnlock over its ThisDeviceOnly
    // form, whatever the biometric flags are.
    const std::vector<Row> rows = {
        {false, std::nullopt, false, 0, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly},
        {false, anyBiometry, true, 0, platform::kSecAttrAccessibleAfterFirstUnlock},
        {true, std::nullopt, false, platform::kSecAccessControlBiometryCurrentSet,
         platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly},
        {true, std::nullopt, true, platform::kSecAccessControlBiometryCurrentSet,
         platform::kSecAttrAccessibleAfterFirstUnlock},
        {true, anyBiometry, false, platform::kSecAccessControlBiometryAny,
         platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly},
        {true, BiometricEnrollmentSettings{platform::kSecAccessControlUserPresence}, true,
         platform::kSecAccessControlUserPresence, platform::kSecAttrAccessibleAfterFirstUnlock},
    };
    auto crypto = manager();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // A tag of its own for each row keeps one row's key from replacing another's.
        const std::string tag = "flags-" + std::to_string(i);
        generate(*crypto, tag, rows[i].useBiometrics, rows[i].settings, rows[i].otherDevice);
        const auto items = keyItems(tag);
        ASSERT_EQ(items.size(), 1u);
        const auto& attributes = *items.front().attributes;
        EXPECT_EQ(attributes.keyClass, platform::kSecAttrKeyClassPrivate);
        EXPECT_EQ(attributes.keyType, platform::kSecAttrKeyTypeECSECPrimeRandom);
        // An access control object is expected even where the flags are 0, because it also carries
        // the protection class.
        ASSERT_TRUE(attributes.accessControl);
        EXPECT_EQ(attributes.accessControl->flags(), rows[i].flags);
        // The accessibility is stored twice, inside the access control and as an attribute of the
        // item, and the two must agree.
        EXPECT_EQ(attributes.accessControl->protection(), rows[i].accessible);
        EXPECT_EQ(attributes.accessible, rows[i].accessible);
    }
}

// Needs no keychain, since accessControlFlags computes the value from its arguments alone.
TEST(VelkCryptoManagerFlagsTest, SecureEnclaveAddsPrivateKeyUsage) {
    constexpr std::uint64_t usage = 0x40000000;
    const BiometricEnrollmentSettings settings{0x2};
    struct Row {
        bool secureEnclave, biometrics;
        std::optional<BiometricEnrollmentSettings> settings;
        std::uint64_t flags;
    };
    // Settings replace the biometric default of 8 and are not added to it, while the secure
    // enclave bit is combined with either. So enclave and biometrics without settings give
    // 0x40000000 | 8 = 0x40000008, and with settings of 0x2 they give 0x40000002. Settings without
    // biometrics give 0.
    for (const Row& row : std::vector<Row>{{false, false, std::nullopt, 0},
                                           {false, true, std::nullopt, 8},
                                           {false, true, settings, 0x2},
                                           {false, false, settings, 0},
                                           {true, false, std::nullopt, usage},
                                           {true, true, std::nullopt, usage | 8},
                                           {true, true, settings, usage | 0x2}}) {
        EXPECT_EQ(VelkCryptoManager::accessControlFlags(row.secureEnclave, row.biometrics, row.settings), row.flags);
    }
}

// Generating again under a used tag must be all or nothing: whichever step fails, the caller gets
// a keyGenFailed error, one error entry is logged, and the tag still holds the earlier key and no
// other.
TEST_F(VelkCryptoManagerTest, FailedGenerationKeepsTheEarlierKey) {
    struct Row {
        std::string name;
        // Left empty where the arguments themselves cause the failure and the store stays healthy,
        // so it is tested before it is called.
        std::function<void(FaultyStore&)> breakStore;
        bool secureEnclave = false;
        // Doubles as the biometrics switch: the failing call below turns biometrics on exactly
        // when this has a value.
        std::optional<BiometricEnrollmentSettings> settings;
        OSStatus status;
        std::string message, event;
    };
    // The rows fail at different points: the key backend refuses secure hardware, the access
    // control refuses the flag value 4, the insert of the new key fails, and the removal of the
    // earlier key fails. Just the access control row has its own message and event; the other
    // three share "private key generation failed" and differ in the step or status behind it.
    const std::vector<Row> rows = {
        {"no secure hardware here",
         {},
         true,
         std::nullopt,
         platform::errSecUnimplemented,
         "private key generation failed",
         "Key generation failed"},
        {"access-control flags refused",
         {},
         false,
         BiometricEnrollmentSettings{1u << 2},
         platform::errSecParam,
         "Failed to set access control",
         "Set access control failed"},
        {"the new key cannot be stored", [](FaultyStore& store) { store.failInsertsWith = platform::errSecIO; }, false,
         std::nullopt, platform::errSecIO, "private key generation failed", "Key generation failed"},
        {"the earlier key cannot be removed", [](FaultyStore& store) { store.removalsToFail = 1; }, false, std::nullopt,
         platform::errSecIO, "private key generation failed", "Key generation failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto store = std::make_shared<FaultyStore>();
        // A fresh store for each row, installed before the manager is made, so faults and keys
        // from one row do not reach the next.
        installKeychain(store);
        auto crypto = manager();
        // This has to succeed, so it comes before the store is broken. The log is cleared
        // afterwards so that the count below covers just the failing call.
        const platform::KeyRef earlier = generate(*crypto, "kept", false);
        logger_->clear();
        if (row.breakStore) row.breakStore(*store);

        try {
            generate(*crypto, "kept", row.settings.has_value(), row.settings, false, row.secureEnclave);
            ADD_FAILURE() << "generation succeeded";
        } catch (const SecurityError& error) {
            EXPECT_EQ(error.kind(), SecurityError::Kind::keyGenFailed);
            EXPECT_EQ(error.status(), row.status);
            EXPECT_EQ(error.message(), row.message);
        }
        ASSERT_EQ(logger_->count(), 1u);
        EXPECT_EQ(logger_->entries().front().level, VelkLoggerLogLevel::error);
        EXPECT_EQ(logger_->entries().front().eventName, row.event);

        // The insert fault lasts until it is reset, unlike the removal count, which runs down by
        // itself.
        store->failInsertsWith = platform::errSecSuccess;
        const auto items = keyItems("kept");
        ASSERT_EQ(items.size(), 1u) << "exactly the earlier key";
        // One item alone would not prove which key survived, so the public key is compared with
        // the one from the first generation.
        auto read = crypto->get(CryptoKeyType::publicKey, "kept", std::make_shared<platform::LAContext>());
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == earlier);
    }
    // The log is cleared in each pass, so this looks at the last row's entry. Its status is
    // errSecIO, printed as -36.
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Key generation failed",
                                  std::string("Error: private key generation failed, OSStatus:-36")));
}

// A key made in group B must be out of reach for a manager of group A, while a manager with an
// empty group name searches without a group limit.
TEST_F(VelkCryptoManagerTest, AccessGroupScopesEveryOperation) {
    auto inA = manager(testing::kGroupA);
    auto inB = manager(testing::kGroupB);
    auto anyGroup = manager("");
    auto context = std::make_shared<platform::LAContext>();

    generate(*inB, "grouped");
    ASSERT_EQ(keyItems("grouped").size(), 1u);
    EXPECT_EQ(keyItems("grouped").front().attributes->accessGroup, testing::kGroupB);
    EXPECT_FALSE(inA->get(CryptoKeyType::privateKey, "grouped", context));
    EXPECT_TRUE(anyGroup->get(CryptoKeyType::privateKey, "grouped", context));
    // The refused deletion comes first on purpose: the deletion through group B can then return
    // true just if group A's attempt left the key in place.
    EXPECT_FALSE(inA->deleteKeyPair("grouped"));
    EXPECT_TRUE(inB->deleteKeyPair("grouped"));

    // With no group named, the new key lands in the first group of the keychain's list, which the
    // fixture sets to kGroupA.
    generate(*anyGroup, "default");
    EXPECT_EQ(keyItems("default").front().attributes->accessGroup, testing::kGroupA) << "the default group";

    try {
        // This group is not in the keychain's list, so generation must throw and carry the
        // keychain's own status.
        generate(*manager("OTHERTEAM1.group.someone.else"), "foreign");
        ADD_FAILURE() << "a group without entitlement was used";
    } catch (const SecurityError& error) {
        EXPECT_EQ(error.status(), platform::errSecMissingEntitlement);
    }
}

TEST_F(VelkCryptoManagerTest, ReadsAndDeletesByTag) {
    auto crypto = manager();
    auto context = std::make_shared<platform::LAContext>();
    const platform::KeyRef publicKey = generate(*crypto, "present");

    auto privateKey = crypto->get(CryptoKeyType::privateKey, "present", context);
    ASSERT_TRUE(privateKey);
    EXPECT_EQ(privateKey->keyClass(), platform::kSecAttrKeyClassPrivate);
    // The private key read from the keychain must pair with the public key that generate returned.
    EXPECT_TRUE(*privateKey->copyPublicKey() == publicKey);
    auto read = crypto->get(CryptoKeyType::publicKey, "present", context);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == publicKey);

    // A missing key is an ordinary answer here: get returns an empty result and does not throw.
    for (auto type : {CryptoKeyType::privateKey, CryptoKeyType::publicKey}) {
        EXPECT_FALSE(crypto->get(type, "missing", context));
    }
    // The result tells whether something was deleted, so a second call for the same tag returns
    // false and is not an error.
    EXPECT_TRUE(crypto->deleteKeyPair("present"));
    EXPECT_FALSE(crypto->deleteKeyPair("present"));
    EXPECT_FALSE(crypto->get(CryptoKeyType::privateKey, "present", context));
    EXPECT_EQ(logger_->count(), 0u) << "reading and deleting do not log";

    EXPECT_EQ(cryptoKeyTypeFromRawValue(0), CryptoKeyType::privateKey);
    EXPECT_EQ(cryptoKeyTypeFromRawValue(1), CryptoKeyType::publicKey);
    // Just 0 and 1 map to a key type; other raw values must give no value and not a default.
    EXPECT_EQ(cryptoKeyTypeFromRawValue(2), std::nullopt);
}

// Sets up a key and a biometry answer for each row, runs the health check, and compares the state,
// the explanation and the log entry. The explanation and the state are independent: a usable key
// can still come with an explanation.
TEST_F(VelkCryptoManagerTest, HealthCheckMatrix) {
    enum class Key { none, plain, biometric, rsa };
    struct Row {
        std::string name;
        Key key;
        // No value means that biometry can be evaluated.
        std::optional<std::int64_t> biometryUnavailable;  // what the provider answers canEvaluate
        CryptoKeyState state;
        std::optional<std::pair<std::string, std::int64_t>> underlying;  // the explanation's reported error
        std::optional<std::string> message;                              // the explanation's text
        bool logged;
    };
    const std::string laDomain = platform::kLAErrorDomain;
    // A biometric key with working biometry fails its test signature with -1004, because signing
    // would need the user, yet it counts as available and is not logged. A lockout, -8, gives
    // lockedOut, since the key is still there. Biometry that is not available, -6, gives lost, as
    // does a key whose signing fails with errSecParam.
    const std::vector<Row> rows = {
        {"missing key", Key::none, std::nullopt, CryptoKeyState::lost, std::nullopt, "Private Key Not Found", true},
        {"key without access control", Key::plain, std::nullopt, CryptoKeyState::available, std::nullopt, std::nullopt,
         false},
        {"biometric key needs the user", Key::biometric, std::nullopt, CryptoKeyState::available,
         std::pair{laDomain, std::int64_t{-1004}}, "Error signing JWT with key", false},
        {"biometry locked out", Key::biometric, platform::LAErrorBiometryLockout, CryptoKeyState::lockedOut,
         std::pair{laDomain, std::int64_t{-8}}, "Error signing JWT with key", true},
        {"biometry not available", Key::biometric, platform::LAErrorBiometryNotAvailable, CryptoKeyState::lost,
         std::pair{laDomain, std::int64_t{-6}}, "Error signing JWT with key", true},
        {"key that cannot sign", Key::rsa, std::nullopt, CryptoKeyState::lost,
         std::pair{std::string(platform::kOSStatusErrorDomain), std::int64_t{platform::errSecParam}},
         "Error signing JWT with key", true},
    };
    auto crypto = manager();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "health-" + row.name;
        // Set in each pass, even to no value, because the provider is shared and would otherwise
        // keep the previous row's answer.
        presence_->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, row.biometryUnavailable);
        if (row.key == Key::plain || row.key == Key::biometric) generate(*crypto, tag, row.key == Key::biometric);
        // The RSA key is made directly in the keychain. It is found by its tag like the others but
        // cannot produce the signature the check asks for. isPermanent is what gets it stored;
        // without it the row would test a missing key.
        if (row.key == Key::rsa) {
            platform::KeyGenerationParameters parameters;
            parameters.keyType = platform::kSecAttrKeyTypeRSA;
            parameters.keySizeInBits = 2048;
            parameters.attributes.setApplicationTag(tag);
            parameters.privateKeyAttributes.isPermanent = true;
            ASSERT_TRUE(keychain_->createRandomKey(parameters));
        }
        // Drops whatever the set-up logged, so the entries below belong to the health check.
        logger_->clear();

        const auto [state, explanation] = crypto->checkPrivateKeyAvailability(tag);
        EXPECT_EQ(state, row.state) << toString(state);
        EXPECT_EQ(explanation.has_value(), row.message.has_value());
        if (explanation) {
            EXPECT_EQ(explanation->kind(), DeviceAuthenticatorError::Kind::securityError);
            const SecurityError* security = explanation->securityErrorValue();
            ASSERT_NE(security, nullptr);
            EXPECT_EQ(security->kind(), SecurityError::Kind::generalEncryptionError);
            // The outer status is a fixed -1. The actual cause, if there is one, is in the nested
            // error, whose domain and code are checked below.
            EXPECT_EQ(security->status(), -1);
            EXPECT_EQ(security->message(), row.message);
            ASSERT_EQ(security->error() != nullptr, row.underlying.has_value());
            if (row.underlying) {
                EXPECT_EQ(security->error()->domain(), row.underlying->first);
                EXPECT_EQ(security->error()->code(), row.underlying->second);
            }
        }
        // Taken as a copy before the second check below, so what CryptoHelper logs cannot change
        // the count.
        const auto entries = logger_->entries();
        ASSERT_EQ(entries.size(), row.logged ? 1u : 0u);
        if (row.logged) {
            EXPECT_EQ(entries.front().level, VelkLoggerLogLevel::error);
            if (row.key == Key::none) {
                EXPECT_EQ(entries.front().eventName, "Private Key Not Found");
                EXPECT_EQ(entries.front().message, "Key with tag " + tag + " could not be found in the keychain");
            } else {
                EXPECT_THAT(entries.front().eventName,
                            ::testing::StartsWith("Private Key Local Authentication Error: Error Domain="));
                EXPECT_THAT(*entries.front().message,
                            ::testing::StartsWith("Key with tag " + tag +
                                                  " failed health check with Local Authentication Error: "));
            }
        }
        // The yes-or-no form counts lockedOut as not available, the same as lost.
        EXPECT_EQ(CryptoHelper(testing::kGroupA, logger_).isPrivateKeyAvailable(tag),
                  row.state == CryptoKeyState::available);
    }
    EXPECT_TRUE(presence_->evaluations().empty()) << "a health check never asks the user";
}

TEST_F(VelkCryptoManagerTest, SecureEnclaveProbeAnswersFromTheKeyBackend) {
    // Whatever biometry reports, keys here are software keys and must never be labelled hardware.
    for (std::optional<std::int64_t> code : {std::optional<std::int64_t>(), std::optional<std::int64_t>(-7),
                                             std::optional<std::int64_t>(-8), std::optional<std::int64_t>(-6)}) {
        // The first pass has no code, meaning biometry works; the other three make it fail in
        // different ways. The answer must be false in all four.
        presence_->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, code);
        EXPECT_FALSE(VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>()));
    }
}

TEST_F(VelkCryptoManagerTest, KeysLiveInTheKeychainTheManagerWasGiven) {
    // Passed to the manager as its fourth argument and kept apart from the fixture's keychain, so
    // a key found in one cannot have come from the other.
    auto own = std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                    std::vector<std::string>{testing::kGroupA});
    auto crypto = std::make_shared<VelkCryptoManager>(testing::kGroupA, std::make_shared<SecKeyHelper>(), logger_, own);
    generate(*crypto, "own-tag");
    EXPECT_TRUE(keyItems("own-tag").empty()) << "nothing reaches the process's keychain";
    EXPECT_TRUE(crypto->get(CryptoKeyType::privateKey, "own-tag", std::make_shared<platform::LAContext>()));

    // Swapping the process's keychain later does not move the manager.
    installKeychain(platform::makeInMemoryKeychainStore());
    // The process's keychain is now a new, empty one, so finding the key shows that the manager
    // still reads its own.
    EXPECT_TRUE(crypto->get(CryptoKeyType::privateKey, "own-tag", std::make_shared<platform::LAContext>()));
    EXPECT_TRUE(crypto->deleteKeyPair("own-tag"));
}

// The team identifier is the part of the access group before the first dot:
// "K4R8T2M6QZ.group.velk.quarnel.shared" gives "K4R8T2M6QZ". The lookup learns the group from a
// probe item, which must be gone afterwards.
TEST_F(VelkCryptoManagerTest, TeamIdentifierComesFromTheProbeItemsAccessGroup) {
    EXPECT_EQ(VelkCryptoManager::lookUpTeamId(*keychain_), "K4R8T2M6QZ");
    platform::KeychainQuery probe;
    probe.itemClass = platform::kSecClassGenericPassword;
    probe.account = "bundleSeedID";
    EXPECT_EQ(keychain_->copyMatching(probe), platform::errSecItemNotFound) << "the probe item is removed";

    // With an empty group list the probe item has no group to go into, so the lookup must return
    // no value and write one system log message.
    platform::Keychain refusing(platform::makeInMemoryKeychainStore(), {});
    {
        quarnel::testsupport::SystemLogRecorder systemLog;
        EXPECT_EQ(VelkCryptoManager::lookUpTeamId(refusing), std::nullopt);
        EXPECT_THAT(systemLog.messages(),
                    ::testing::ElementsAre(::testing::StartsWith("Error getting TeamID via Keychain")));
    }

    // The answer belongs to the keychain it came from: swapping the process's keychain asks the new one.
    EXPECT_EQ(VelkCryptoManager::teamId(), "K4R8T2M6QZ");
    auto refusingStandard =
        std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(), std::vector<std::string>{});
    {
        // Replaces the process's keychain for this block alone. The last check relies on the
        // earlier keychain being back once the block ends.
        platform::ScopedStandardKeychain scoped(refusingStandard);
        ::testing::internal::CaptureStdout();
        // Must not repeat the identifier found just before, since that one came from another
        // keychain. Standard output is captured around the call and dropped.
        EXPECT_EQ(VelkCryptoManager::teamId(), std::nullopt);
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(VelkCryptoManager::teamId(), "K4R8T2M6QZ");
}

TEST(SharedRoutinesTest, HexStringAndShortVersion) {
    // Each byte gives two lower-case digits, so 0x00 keeps both zeros and the result is twice as
    // long as the input.
    EXPECT_EQ(hexString({0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(hexString({}), "");

    using platform::Value;
    using platform::ValueDictionary;
    EXPECT_EQ(shortVersionString(ValueDictionary{{"CFBundleShortVersionString", Value(std::string("1.2.3"))}}),
              "1.2.3");
    EXPECT_EQ(shortVersionString(std::nullopt), std::nullopt);
    EXPECT_EQ(shortVersionString(ValueDictionary{}), std::nullopt);
    // A version stored as a number is treated as absent and is not turned into text.
    EXPECT_EQ(shortVersionString(ValueDictionary{{"CFBundleShortVersionString", Value(std::int64_t{3})}}),
              std::nullopt);
}

}  // namespace
}  // namespace velk::sdk
