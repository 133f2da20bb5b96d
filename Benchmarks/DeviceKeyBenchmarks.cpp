#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ScratchFolder.h"
#include "SideBySide.h"
#include "Platform/AppMetadata.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"

// ES256 signing of a challenge answer through the device key manager, against a bare OpenSSL signature of
// the same bytes. Compare the medians: the difference is what the key layer, the JSON encoding, base64url
// and the DER conversion add to each token. The keychain is the product's SQLite store with a key file, in a
// folder of its own.
namespace {

using velk::sdk::VelkJWTPayload;
using quarnel::benchmarks::ScratchFolder;

// A payload of the size and shape of a sign-in challenge answer: the registered claims, the challenge's
// transaction and nonce, the signing key's kind and the device's signals, written as the answer writes them.
class ChallengeAnswerPayload : public VelkJWTPayload {
public:
    ChallengeAnswerPayload()
        : VelkJWTPayload("aen1k2l3m4n5o6p7q8r9", "https://acme.example.com", "00u1a2b3c4d5e6f7g8h9") {}

    void encode(velk::sdk::JSONMembers& members) const override {
        VelkJWTPayload::encode(members);
        members.text("tx", "v2mst.QdPf3Ys8TkiCg6nS6o1x9A");
        members.value("amr", platform::json::OrderedJson{"fpt"});
        members.object("deviceSignals", [](velk::sdk::JSONMembers& signals) { deviceSignals().encode(signals); });
        members.text("nonce", "q8mNvZ7XH0aVYb4rT2sKfQ");
        members.text("methodEnrollmentId", "crp1a2b3c4d5e6f7g8h9");
        members.text("keyType", "proofOfPossession");
        members.object("challengeResponseContext", [](velk::sdk::JSONMembers& context) {
            context.text("originHeader", "https://acme.example.com");
            context.text("transactionType", "LOGIN");
            context.text("userConsent", "NONE");
        });
        members.value("integrations", nullptr);
        members.value("signalProviders", nullptr);
    }

private:
    static const velk::sdk::DeviceSignalsModel& deviceSignals() {
        static const velk::sdk::DeviceSignalsModel signals = [] {
            velk::sdk::DeviceSignalsModel made(velk::sdk::PlatformValue::macOS, "12.8.0", "work-laptop");
            made.id = "guo1a2b3c4d5e6f7g8h9";
            made.manufacturer = "LENOVO";
            made.model = "ThinkPad X1 Carbon Gen 11";
            made.serialNumber = "PF3ABCDE";
            made.udid = "6F3C2B1A-0D9E-4F8A-B7C6-5D4E3F2A1B0C";
            made.secureHardwarePresent = false;
            made.screenLockType = velk::sdk::ScreenLockValue::passcode;
            made.diskEncryptionType = velk::sdk::DiskEncryptionValue::allInternal;
            made.clientInstanceId = "cli1a2b3c4d5e6f7g8h9";
            made.clientInstanceBundleId = "com.velk.quarnel";
            made.clientInstanceVersion = "1.0";
            return made;
        }();
        return signals;
    }
};

constexpr const char* kTag = "benchmark-proof-of-possession";

std::shared_ptr<platform::KeychainStore> benchmarkStore(const std::filesystem::path& folder) {
    platform::SqliteKeychainStoreOptions options;
    options.databasePath = folder / "keychain.db";
    options.masterKeyLocation = platform::KeychainMasterKeyLocation::file;
    return platform::makeSqliteKeychainStore(options);
}

struct KeyManagerFixture {
    KeyManagerFixture()
        : keychain(std::make_shared<platform::Keychain>(benchmarkStore(folder.path),
                                                        platform::AppMetadata::entitledKeychainAccessGroups())),
          scoped(keychain),
          crypto(
              std::make_shared<velk::sdk::VelkCryptoManager>("", std::make_shared<velk::sdk::SecKeyHelper>(), nullptr)),
          generator(nullptr) {
        crypto->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, kTag, false, false, false, std::nullopt);
    }

    ScratchFolder folder;
    std::shared_ptr<platform::Keychain> keychain;
    platform::ScopedStandardKeychain scoped;
    std::shared_ptr<velk::sdk::VelkCryptoManager> crypto;
    velk::sdk::VelkJWTGenerator generator;
};

// What a transaction does per answer: read the key through the manager, build the payload, sign.
void BM_DeviceKeyTokenThroughKeyManager(benchmark::State& state) {
    KeyManagerFixture fixture;
    for (auto _ : state) {
        auto key =
            fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
        const ChallengeAnswerPayload payload;
        benchmark::DoNotOptimize(fixture.generator.generate("velk-devicebind+jwt", kTag, payload, *key));
    }
}
BENCHMARK(BM_DeviceKeyTokenThroughKeyManager)->Repetitions(15)->ReportAggregatesOnly(true);

// A signature with the key read each time, as every answer does: a read of the same key through the manager
// (after the first) and one ECDSA signature over a token's signing input. Compare with BM_BareEvpDigestSign.
void BM_DeviceKeyReadAndSignThroughKeyManager(benchmark::State& state) {
    KeyManagerFixture fixture;
    auto first = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
    const std::string token = fixture.generator.generate("velk-devicebind+jwt", kTag, ChallengeAnswerPayload(), *first);
    const platform::Bytes signingInput = platform::bytesFromString(token.substr(0, token.rfind('.')));
    for (auto _ : state) {
        auto key =
            fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
        auto signature = key->createSignature(platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256, signingInput);
        if (!signature) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_DeviceKeyReadAndSignThroughKeyManager)->Repetitions(15)->ReportAggregatesOnly(true);

// The same with the key read once: encoding, signing and assembly only.
void BM_DeviceKeyTokenSigningOnly(benchmark::State& state) {
    KeyManagerFixture fixture;
    auto key = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
    for (auto _ : state) {
        const ChallengeAnswerPayload payload;
        benchmark::DoNotOptimize(fixture.generator.generate("velk-devicebind+jwt", kTag, payload, *key));
    }
}
BENCHMARK(BM_DeviceKeyTokenSigningOnly)->Repetitions(15)->ReportAggregatesOnly(true);

// The floor: one EVP_DigestSign (ECDSA P-256, SHA-256) over a token's signing input of the same size.
void BM_BareEvpDigestSign(benchmark::State& state) {
    KeyManagerFixture fixture;
    auto key = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
    const std::string token = fixture.generator.generate("velk-devicebind+jwt", kTag, ChallengeAnswerPayload(), *key);
    const std::string signingInput = token.substr(0, token.rfind('.'));

    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    if (!pkey) throw std::runtime_error("no P-256 key");
    unsigned char signature[80];
    for (auto _ : state) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(signingInput.data()),
                           signingInput.size()) != 1) {
            state.SkipWithError("EVP_DigestSign failed");
        }
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(signature);
    }
    state.counters["signingInputBytes"] = static_cast<double>(signingInput.size());
    EVP_PKEY_free(pkey);
}
BENCHMARK(BM_BareEvpDigestSign)->Repetitions(15)->ReportAggregatesOnly(true);

// The floor of the two rows below: one EVP_DigestSign (ECDSA P-256, SHA-256) over a token's signing input of the
// same size, with a key of its own.
class BareSigner {
public:
    explicit BareSigner(const std::string& signingInput) : input_(signingInput), key_(EVP_EC_gen("P-256")) {
        if (!key_) throw std::runtime_error("no P-256 key");
    }
    ~BareSigner() { EVP_PKEY_free(key_); }
    BareSigner(const BareSigner&) = delete;
    BareSigner& operator=(const BareSigner&) = delete;

    void sign() {
        unsigned char signature[80];
        std::size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool signed_ =
            EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(input_.data()),
                           input_.size()) == 1;
        EVP_MD_CTX_free(context);
        if (!signed_) throw std::runtime_error("EVP_DigestSign failed");
        benchmark::DoNotOptimize(signature);
    }

private:
    std::string input_;
    EVP_PKEY* key_;
};

std::string signingInputOf(const std::string& token) {
    return token.substr(0, token.rfind('.'));
}

// Signing a device token with the key in hand, side by side with the bare signature.
void BM_DeviceKeyTokenSigningOnlyVsEvp(benchmark::State& state) {
    KeyManagerFixture fixture;
    auto key = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
    BareSigner floor(signingInputOf(fixture.generator.generate("velk-devicebind+jwt", kTag, ChallengeAnswerPayload(), *key)));
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 41, .callsPerRound = 100, .goal = 1.3}, quarnel::benchmarks::eachCall([&] {
            const ChallengeAnswerPayload payload;
            benchmark::DoNotOptimize(fixture.generator.generate("velk-devicebind+jwt", kTag, payload, *key));
        }),
        quarnel::benchmarks::eachCall([&] { floor.sign(); }));
}
QUARNEL_SIDE_BY_SIDE(BM_DeviceKeyTokenSigningOnlyVsEvp);

// Reading the device key and signing a token through the key manager, side by side with the bare signature.
void BM_DeviceKeyTokenThroughKeyManagerVsEvp(benchmark::State& state) {
    KeyManagerFixture fixture;
    auto first = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag, std::make_shared<platform::LAContext>());
    BareSigner floor(
        signingInputOf(fixture.generator.generate("velk-devicebind+jwt", kTag, ChallengeAnswerPayload(), *first)));
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 41, .callsPerRound = 100, .goal = 1.5}, quarnel::benchmarks::eachCall([&] {
            auto key = fixture.crypto->get(velk::sdk::CryptoKeyType::privateKey, kTag,
                                           std::make_shared<platform::LAContext>());
            const ChallengeAnswerPayload payload;
            benchmark::DoNotOptimize(fixture.generator.generate("velk-devicebind+jwt", kTag, payload, *key));
        }),
        quarnel::benchmarks::eachCall([&] { floor.sign(); }));
}
QUARNEL_SIDE_BY_SIDE(BM_DeviceKeyTokenThroughKeyManagerVsEvp);

}  // namespace
