#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/EncryptionManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "BareEcies.h"
#include "ScratchFolder.h"
#include "Platform/AppMetadata.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"

// A 1 KiB record sealed and opened through the record encryption (the keychain pair looked up on every call,
// ECIES P-256 / X9.63 SHA-256 / AES-128-GCM), against the same cipher done with bare OpenSSL on a key held in
// memory. The difference of the medians is what the keychain lookups and the key layer add per record.
namespace {

constexpr std::size_t kRecordSize = 1024;
using quarnel::benchmarks::ScratchFolder;

platform::Bytes record() {
    platform::Bytes bytes(kRecordSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return bytes;
}

// The product's configuration: the SQLite keychain with a key file, the shared access group.
struct EncryptionFixture {
    EncryptionFixture() {
        platform::SqliteKeychainStoreOptions options;
        options.databasePath = folder.path / "keychain.db";
        options.masterKeyLocation = platform::KeychainMasterKeyLocation::file;
        auto keychain = std::make_shared<platform::Keychain>(platform::makeSqliteKeychainStore(options),
                                                             platform::AppMetadata::entitledKeychainAccessGroups());
        auto keys = std::make_shared<quarnel::KeychainManager>(
            "UserDefault", platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
            quarnel::EncryptionType::eceisAESGCM, platform::AppMetadata::entitledKeychainAccessGroups().front(),
            keychain, nullptr, nullptr);
        encryption = std::make_unique<quarnel::EncryptionManager>(keys, nullptr);
    }
    ScratchFolder folder;
    std::unique_ptr<quarnel::EncryptionManager> encryption;
};

void BM_RecordEncryptThroughEncryptionManager(benchmark::State& state) {
    EncryptionFixture fixture;
    const auto plaintext = record();
    for (auto _ : state) benchmark::DoNotOptimize(fixture.encryption->encryptData(plaintext));
}
BENCHMARK(BM_RecordEncryptThroughEncryptionManager)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_RecordDecryptThroughEncryptionManager(benchmark::State& state) {
    EncryptionFixture fixture;
    const auto sealed = fixture.encryption->encryptData(record());
    for (auto _ : state) benchmark::DoNotOptimize(fixture.encryption->decryptData(sealed));
}
BENCHMARK(BM_RecordDecryptThroughEncryptionManager)->Repetitions(15)->ReportAggregatesOnly(true);

using namespace quarnel::benchmarks::bare_ecies;

void BM_BareOpensslEciesEncrypt(benchmark::State& state) {
    Key recipient(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const auto plaintext = record();
    for (auto _ : state) benchmark::DoNotOptimize(bareSeal(recipient.get(), plaintext));
}
BENCHMARK(BM_BareOpensslEciesEncrypt)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_BareOpensslEciesDecrypt(benchmark::State& state) {
    Key recipient(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const auto sealed = bareSeal(recipient.get(), record());
    if (bareOpen(recipient.get(), sealed).size() != kRecordSize) state.SkipWithError("round trip failed");
    for (auto _ : state) benchmark::DoNotOptimize(bareOpen(recipient.get(), sealed));
}
BENCHMARK(BM_BareOpensslEciesDecrypt)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
