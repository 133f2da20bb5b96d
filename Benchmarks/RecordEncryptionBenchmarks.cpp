#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/EncryptionManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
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

// Bare OpenSSL: the same layout (ephemeral point || ciphertext || tag) on an EVP_PKEY in memory.
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

void check(bool ok) {
    if (!ok) throw std::runtime_error("OpenSSL failed");
}

std::vector<unsigned char> ecdhSecret(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(own, nullptr),
                                                                         EVP_PKEY_CTX_free);
    std::size_t length = 32;
    std::vector<unsigned char> secret(length);
    check(EVP_PKEY_derive_init(context.get()) == 1 && EVP_PKEY_derive_set_peer(context.get(), peer) == 1 &&
          EVP_PKEY_derive(context.get(), secret.data(), &length) == 1);
    return secret;
}

std::vector<unsigned char> x963Key(const std::vector<unsigned char>& secret, const unsigned char* point) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(point), 65),
        OSSL_PARAM_construct_end()};
    std::vector<unsigned char> key(16);
    check(EVP_KDF_derive(context.get(), key.data(), key.size(), params) == 1);
    return key;
}

Key publicKeyFromPoint(const unsigned char* point) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                         EVP_PKEY_CTX_free);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(point), 65),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_fromdata_init(context.get()) == 1 &&
          EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1);
    return Key(key, EVP_PKEY_free);
}

std::vector<unsigned char> aesGcm(bool encrypt, const std::vector<unsigned char>& key, const unsigned char* input,
                                  std::size_t length, unsigned char* tag) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    std::vector<unsigned char> output(length);
    int written = 0;
    int final = 0;
    check(EVP_CipherInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
          EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
          EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), iv, -1) == 1 &&
          EVP_CipherUpdate(context.get(), output.data(), &written, input, static_cast<int>(length)) == 1);
    if (!encrypt) check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1);
    check(EVP_CipherFinal_ex(context.get(), output.data() + written, &final) == 1);
    if (encrypt) check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
    return output;
}

std::vector<unsigned char> bareSeal(EVP_PKEY* recipient, const platform::Bytes& plaintext) {
    Key ephemeral(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::vector<unsigned char> sealed(65 + plaintext.size() + 16);
    std::size_t pointLength = 0;
    check(EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, sealed.data(), 65,
                                          &pointLength) == 1 &&
          pointLength == 65);
    const auto key = x963Key(ecdhSecret(ephemeral.get(), recipient), sealed.data());
    const auto body = aesGcm(true, key, plaintext.data(), plaintext.size(), sealed.data() + 65 + plaintext.size());
    std::copy(body.begin(), body.end(), sealed.begin() + 65);
    return sealed;
}

std::vector<unsigned char> bareOpen(EVP_PKEY* recipient, std::vector<unsigned char> sealed) {
    const Key ephemeral = publicKeyFromPoint(sealed.data());
    const auto key = x963Key(ecdhSecret(recipient, ephemeral.get()), sealed.data());
    const std::size_t length = sealed.size() - 65 - 16;
    return aesGcm(false, key, sealed.data() + 65, length, sealed.data() + 65 + length);
}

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
