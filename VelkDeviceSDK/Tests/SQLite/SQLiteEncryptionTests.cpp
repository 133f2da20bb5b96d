/*
 * Checks how column encryption makes, keeps, replaces and shares its one key pair. Managers are
 * created afresh over the same key store, so whether a second manager can decrypt a value shows
 * whether the pair survived. A scripted wrapper around the real key manager reports private-key
 * states on demand and counts lookups and generations, which are compared with a baseline taken
 * earlier in the test.
 */
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

constexpr const char* kColumnTag = "SQLiteColumnEncryptionKeyTag";

class ColumnEncryption : public SQLiteFixture, public ::testing::Test {
protected:
    std::shared_ptr<ScriptedKeyStateCrypto> scripted = std::make_shared<ScriptedKeyStateCrypto>(crypto);

    std::shared_ptr<VelkSQLiteEncryptionManager> makeManager() {
        return std::make_shared<VelkSQLiteEncryptionManager>(scripted, false);
    }
};

TEST_F(ColumnEncryption, TheFirstEncryptionMakesThePairAndValuesRoundTrip) {
    EXPECT_FALSE(keyExists(kColumnTag));
    auto manager = makeManager();
    const Bytes value = platform::bytesFromString("secret value");
    const Bytes sealed = manager->encrypt(value);
    EXPECT_TRUE(keyExists(kColumnTag));
    // Sealing adds 81 bytes: the 12 bytes of "secret value" become 65 + 12 + 16 = 93.
    EXPECT_EQ(sealed.size(), 65 + value.size() + 16);
    EXPECT_NE(manager->encrypt(value), sealed) << "a new ephemeral key for every value";
    EXPECT_EQ(manager->decrypt(sealed), value);
    EXPECT_EQ(makeManager()->decrypt(sealed), value) << "another manager finds the same pair";
    EXPECT_EQ(manager->decrypt(manager->encrypt(std::string())), Bytes());

    Bytes tampered = sealed;
    // One flipped bit keeps the length intact, so the refusal has to come from the content.
    tampered.back() ^= 1;
    auto error = thrownBy<DeviceAuthenticatorError>([&] { (void)manager->decrypt(tampered); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->securityErrorValue()->kind(), SecurityError::Kind::generalEncryptionError);
    EXPECT_EQ(error->securityErrorValue()->message(), "Failed to decrypt data");
}

TEST_F(ColumnEncryption, ALockedOutKeyKeepsItsPairAndALostOneIsReplaced) {
    const Bytes value = platform::bytesFromString("kept");
    const Bytes sealed = makeManager()->encrypt(value);
    const int generations = scripted->generations;

    // A locked-out private key still allows encryption and must not trigger a new pair, or
    // everything sealed before would become unreadable.
    scripted->scriptedState = CryptoKeyState::lockedOut;
    const Bytes duringLockOut = makeManager()->encrypt(value);
    EXPECT_EQ(scripted->generations, generations);
    scripted->scriptedState.reset();
    EXPECT_EQ(makeManager()->decrypt(sealed), value);
    EXPECT_EQ(makeManager()->decrypt(duringLockOut), value);

    // The lost state is scripted for the replacement as well, so encrypt generates one new pair
    // and then still throws.
    scripted->scriptedState = CryptoKeyState::lost;
    EXPECT_THROW((void)makeManager()->encrypt(value), DeviceAuthenticatorError)
        << "a pair whose new private key is not available either is refused";
    scripted->scriptedState.reset();
    EXPECT_EQ(scripted->generations, generations + 1);
    EXPECT_THROW((void)makeManager()->decrypt(sealed), DeviceAuthenticatorError) << "the old pair is gone";
}

TEST_F(ColumnEncryption, AMissingPrivateKeyFailsForTheManagersLife) {
    auto early = makeManager();
    const char* expected = "Can't proceed with Decrypion because of No Private Key stored for existing Key Pair";
    auto error = thrownBy<DeviceAuthenticatorError>([&] { (void)early->decrypt(Bytes(100, 1)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->securityErrorValue()->message(), expected);
    // Another manager now creates the pair, yet the early one keeps its first failure, even for a
    // correctly sealed value.
    const Bytes sealed = makeManager()->encrypt(Bytes{1, 2, 3});
    error = thrownBy<DeviceAuthenticatorError>([&] { (void)early->decrypt(sealed); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->securityErrorValue()->message(), expected);
}

TEST_F(ColumnEncryption, TheFileKeyStaysInTheKeychainAndIsAskedForOnce) {
    auto manager = makeManager();
    EXPECT_EQ(manager->fileEncryptionKey(), std::nullopt);
    // The baseline is read after the first call, so the second must answer without a lookup even
    // though the answer was empty.
    const int lookups = scripted->lookups;
    EXPECT_EQ(manager->fileEncryptionKey(), std::nullopt);
    EXPECT_EQ(scripted->lookups, lookups);
}

TEST_F(ColumnEncryption, ManagersMadeAtOnceShareOnePair) {
    constexpr int kManagers = 8;
    std::vector<Bytes> sealed(kManagers);
    platform::DispatchGroup group;
    auto queue = platform::DispatchQueue::global();
    for (int index = 0; index < kManagers; ++index) {
        group.async(queue, [&, index] {
            // The scripted wrapper counts with plain ints, which concurrent tasks would race on,
            // so crypto is used directly. Each task writes its own preallocated element, so the
            // vector needs no lock.
            sealed[static_cast<std::size_t>(index)] = std::make_shared<VelkSQLiteEncryptionManager>(crypto, false)
                                                          ->encrypt(Bytes{static_cast<std::uint8_t>(index)});
        });
    }
    ASSERT_TRUE(group.wait(std::chrono::seconds(60)));
    auto reader = makeManager();
    for (int index = 0; index < kManagers; ++index) {
        EXPECT_EQ(reader->decrypt(sealed[static_cast<std::size_t>(index)]), Bytes{static_cast<std::uint8_t>(index)});
    }
}

}  // namespace
}  // namespace velk::sdk::testing
