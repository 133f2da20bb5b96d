#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"

// The device's in-process answer to a sign-in challenge, step by step as the device challenge takes them: parse
// the org's token, validate it (RS256, with the org's key already at hand, so no key lookup), build the device
// profile the challenge asks for, sign the ES256 answer and build the verification request. "Whole" runs them in
// sequence. The floor is OpenSSL's own RSA-2048 verification and ES256 signature (`openssl speed`); the sending
// of the request is left out. Keys live in an in-memory keychain.
namespace {

using Json = nlohmann::json;
using velk::sdk::VelkBindJWT;

constexpr const char* kIssuer = "https://acme.example.com";
constexpr const char* kAccessGroup = "K4R8T2M6QZ.group.velk.quarnel.shared";

std::string base64Url(const std::string& text) {
    return platform::encoding::base64UrlEncode(platform::bytesFromString(text));
}

std::string base64UrlOf(const BIGNUM* number) {
    platform::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return platform::encoding::base64UrlEncode(bytes);
}

// What every benchmark shares: the org's RSA key and a challenge it signed, the device key, and the services.
struct Fixture {
    Fixture()
        : keychain(std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                        std::vector<std::string>{kAccessGroup})),
          scopedKeychain(keychain) {
        orgKey = EVP_RSA_gen(2048);
        if (!orgKey) throw std::runtime_error("no RSA key");
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(orgKey, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(orgKey, OSSL_PKEY_PARAM_RSA_E, &e);
        orgJWK = {{"kty", "RSA"}, {"kid", "org-key"}, {"alg", "RS256"}, {"n", base64UrlOf(n)}, {"e", base64UrlOf(e)}};
        BN_free(n);
        BN_free(e);

        const auto now = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970());
        const Json header{{"alg", "RS256"}, {"kid", "org-key"}, {"typ", "velk-devicebind+jwt"}};
        const Json claims{{"iss", kIssuer},
                          {"aud", std::string(kIssuer) + "/oauth2/v1/device"},
                          {"iat", now},
                          {"exp", now + 3600},
                          {"nonce", "q8mNvZ7XH0aVYb4rT2sKfQ"},
                          {"orgId", "00o1acme"},
                          {"transactionId", "v2mst.QdPf3Ys8TkiCg6nS6o1x9A"},
                          {"method", "signed_nonce"},
                          {"keyTypes", Json::array({"proofOfPossession"})},
                          {"signals", Json::array({"displayName", "osVersion", "platform", "manufacturer", "model"})},
                          {"verificationUri", std::string(kIssuer) + "/idp/authenticators/challenge/verify"}};
        const std::string signingInput = base64Url(header.dump()) + "." + base64Url(claims.dump());
        challenge = signingInput + "." + rs256(signingInput);

        crypto = std::make_shared<velk::sdk::VelkCryptoManager>(kAccessGroup,
                                                                std::make_shared<velk::sdk::SecKeyHelper>(), nullptr);
        crypto->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, "bench-pop", false, false, false, std::nullopt);
        deviceKey =
            *crypto->get(velk::sdk::CryptoKeyType::privateKey, "bench-pop", std::make_shared<platform::LAContext>());
        client = std::make_shared<velk::sdk::VelkHTTPClient>(platform::HttpSession::create(), nullptr,
                                                             velk::sdk::VelkDeviceUserAgent::sdkUserAgent());
    }
    ~Fixture() { EVP_PKEY_free(orgKey); }

    std::string rs256(const std::string& input) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::size_t length = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, orgKey);
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        platform::Bytes signature(length);
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
        EVP_MD_CTX_free(context);
        signature.resize(length);
        return platform::encoding::base64UrlEncode(signature);
    }

    std::shared_ptr<VelkBindJWT> parse() const {
        return std::make_shared<VelkBindJWT>(challenge, kAccessGroup, true, VelkBindJWT::StringMap{},
                                             "velk-devicebind+jwt", 60, nullptr);
    }
    void validate(const VelkBindJWT& token) const {
        const platform::ValueDictionary options{{"typ", platform::Value("velk-devicebind+jwt")},
                                                {"iss", platform::Value(std::string(kIssuer))},
                                                {"exp", platform::Value(true)},
                                                {"iat", platform::Value(true)},
                                                {"leeway", platform::Value(60LL)}};
        token.validateJWT(challenge, options, orgJWK, nullptr);
    }
    velk::sdk::DeviceSignalsModel profile(const VelkBindJWT& token) const {
        velk::sdk::VelkDeviceModelBuilder builder(token.iss(), config, token.signals(), std::nullopt, crypto, nullptr,
                                                  nullptr, nullptr);
        return builder.buildForVerifyTransaction("guo1a2b3c4d5e6f7g8h9", "cli1a2b3c4d5e6f7g8h9");
    }
    std::string sign(const VelkBindJWT& token, const velk::sdk::DeviceSignalsModel& device) const {
        return token.generateDeviceChallengeResponseJWT(
            *deviceKey, "aen1k2l3m4n5o6p7q8r9", "00u1a2b3c4d5e6f7g8h9", "crp1a2b3c4d5e6f7g8h9", "bench-pop", device,
            token.responseContext(velk::sdk::VelkUserConsentValue::none, std::nullopt), std::nullopt, std::nullopt,
            VelkBindJWT::KeyType::proofOfPossession, {});
    }
    std::shared_ptr<velk::sdk::URLRequestProtocol> request(const VelkBindJWT& token, const std::string& answer) const {
        const nlohmann::ordered_json body{{"method", "signed_nonce"}, {"challengeResponse", answer}};
        return client->request(token.verificationURL(), velk::sdk::VelkHTTPMethod::post, {},
                               platform::bytesFromString(body.dump()), {{"Content-Type", "application/json"}}, 0);
    }

    std::shared_ptr<platform::Keychain> keychain;
    platform::ScopedStandardKeychain scopedKeychain;
    EVP_PKEY* orgKey = nullptr;
    std::map<std::string, std::string> orgJWK;
    std::string challenge;
    std::shared_ptr<velk::sdk::ApplicationConfig> config =
        std::make_shared<velk::sdk::ApplicationConfig>("Quarnel", "1.0", "K4R8T2M6QZ.group.velk.macquarnel.shared");
    std::shared_ptr<velk::sdk::VelkCryptoManager> crypto;
    std::optional<platform::KeyRef> deviceKey;
    std::shared_ptr<velk::sdk::VelkHTTPClient> client;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_ChallengeAnswer_Parse(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.parse());
}
BENCHMARK(BM_ChallengeAnswer_Parse);

void BM_ChallengeAnswer_Validate(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    for (auto _ : state) f.validate(*token);
}
BENCHMARK(BM_ChallengeAnswer_Validate);

void BM_ChallengeAnswer_Profile(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    for (auto _ : state) benchmark::DoNotOptimize(f.profile(*token));
}
BENCHMARK(BM_ChallengeAnswer_Profile);

void BM_ChallengeAnswer_Sign(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    const auto device = f.profile(*token);
    for (auto _ : state) benchmark::DoNotOptimize(f.sign(*token, device));
}
BENCHMARK(BM_ChallengeAnswer_Sign);

void BM_ChallengeAnswer_RequestBuilding(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    const auto answer = f.sign(*token, f.profile(*token));
    for (auto _ : state) benchmark::DoNotOptimize(f.request(*token, answer));
}
BENCHMARK(BM_ChallengeAnswer_RequestBuilding);

void BM_ChallengeAnswer_Whole(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto token = f.parse();
        f.validate(*token);
        benchmark::DoNotOptimize(f.request(*token, f.sign(*token, f.profile(*token))));
    }
}
BENCHMARK(BM_ChallengeAnswer_Whole);

}  // namespace
