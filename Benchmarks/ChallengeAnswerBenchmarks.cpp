/*
 * Measures how long a device needs to answer a sign-in challenge, for each step alone, for the
 * steps in sequence and for the final post to a local server. The benchmarks draw on one Fixture,
 * built on first use, whose methods are the steps: parse yields the token that validate, profile,
 * sign and request take, and sign also needs the profile. Inputs of a step are prepared before its
 * timing loop, so the loop holds that step alone. LoopbackOrg adds a server process to the same
 * fixture and has its own challenge answered.
 */
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "ScratchFolder.h"
#include "SideBySide.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/KeyStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkJWT/KeyFetchTimes.h"
#include "VelkJWT/VelkJWTValidator.h"

// The device's in-process answer to a sign-in challenge, step by step as the device challenge takes them: parse
// the org's token, validate it (RS256, the org's key given as a JWK and found in the key cache), build the device
// profile the challenge asks for, sign the ES256 answer and build the verification request. "Whole" runs them in
// sequence. The floor is OpenSSL's own RSA-2048 verification and ES256 signature (`openssl speed`). Apart from
// these: the key-cache lookup by itself (the org's key as the validator finds it for a second challenge), and the
// post of the answer to the fake org on loopback over TLS. Keys live in an in-memory keychain; the key cache and
// every other file in a scratch home.
namespace {

using Json = nlohmann::json;
using velk::sdk::VelkBindJWT;

// Stands in the challenge as issuer and as the start of its audience and verification address. The
// validation options demand the same issuer.
constexpr const char* kIssuer = "https://acme.example.com";
// The in-memory keychain is created with this one group, and the crypto manager, the key stores
// and the tokens are given the same one.
constexpr const char* kAccessGroup = "K4R8T2M6QZ.group.velk.quarnel.shared";

std::string base64Url(const std::string& text) {
    return platform::encoding::base64UrlEncode(platform::bytesFromString(text));
}

// Writes the number as big-endian bytes without leading zeros, the form a JWK wants for n and e.
// The exponent 65537 becomes the bytes 01 00 01 and so the text AQAB.
std::string base64UrlOf(const BIGNUM* number) {
    platform::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return platform::encoding::base64UrlEncode(bytes);
}

// The run's own home: the key cache (a user-defaults suite) and anything else written lands in a scratch folder.
struct ScratchHome {
    // Declared first because both variables below are built from its path. Members are destroyed
    // in reverse, so the folder outlasts them.
    quarnel::benchmarks::ScratchFolder folder;
    quarnel::testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path / "config").string()};
    quarnel::testsupport::ScopedEnvironment data{"XDG_DATA_HOME", (folder.path / "data").string()};
};

// What every benchmark shares: the org's RSA key and a challenge it signed, the device key, and the services.
struct Fixture {
    // Order matters here: the keychain is put in place by the initializer list before the body
    // creates the crypto manager and the device key, and the org's key has to exist before rs256
    // can sign the challenge.
    Fixture()
        : keychain(std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                        std::vector<std::string>{kAccessGroup})),
          scopedKeychain(keychain) {
        orgKey = EVP_RSA_gen(2048);
        if (!orgKey) throw std::runtime_error("no RSA key");
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        // Given a null pointer, OpenSSL allocates the number and the caller owns it. The JWK below
        // holds text copies, so both numbers can be freed right after it.
        EVP_PKEY_get_bn_param(orgKey, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(orgKey, OSSL_PKEY_PARAM_RSA_E, &e);
        orgJWK = {{"kty", "RSA"}, {"kid", "org-key"}, {"alg", "RS256"}, {"n", base64UrlOf(n)}, {"e", base64UrlOf(e)}};
        BN_free(n);
        BN_free(e);

        // The challenge is made once and expires an hour later. Benchmarks that validate it share
        // this text, so the run has to get to them within that time.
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
        // The signature covers exactly this text, so the very same string is signed and placed in
        // the challenge. Dumping the JSON a second time for either purpose would tie the two
        // together only by luck.
        const std::string signingInput = base64Url(header.dump()) + "." + base64Url(claims.dump());
        challenge = signingInput + "." + rs256(signingInput);

        crypto = std::make_shared<velk::sdk::VelkCryptoManager>(kAccessGroup,
                                                                std::make_shared<velk::sdk::SecKeyHelper>(), nullptr);
        // The tag given here is the name under which the key is fetched just below, and again by
        // LoopbackOrg for its public half.
        crypto->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, "bench-pop", false, false, false, std::nullopt);
        deviceKey =
            *crypto->get(velk::sdk::CryptoKeyType::privateKey, "bench-pop", std::make_shared<platform::LAContext>());
        client = std::make_shared<velk::sdk::VelkHTTPClient>(platform::HttpSession::create(), nullptr,
                                                             velk::sdk::VelkDeviceUserAgent::sdkUserAgent());
    }
    // The org's key is the one raw pointer among the members; the others release what they hold by
    // themselves.
    ~Fixture() { EVP_PKEY_free(orgKey); }

    // The type and issuer repeat what the constructor writes into the challenge. A change on one
    // side needs the same change on the other, or validation no longer matches.
    static platform::ValueDictionary validationOptions() {
        return {{"typ", platform::Value("velk-devicebind+jwt")},
                {"iss", platform::Value(std::string(kIssuer))},
                {"exp", platform::Value(true)},
                {"iat", platform::Value(true)},
                {"leeway", platform::Value(60LL)}};
    }

    // Signs in two calls: the first, without a buffer, only asks for the size, which is 256 bytes
    // for a 2048-bit key, and the second fills the buffer. The length is then cut to what was
    // really written. The constructor uses this, so it relies on orgKey being set already.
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

    // Builds a new token from the challenge text on each call, so a loop around it repeats the
    // full parsing.
    std::shared_ptr<VelkBindJWT> parse() const {
        return std::make_shared<VelkBindJWT>(challenge, kAccessGroup, true, VelkBindJWT::StringMap{},
                                             "velk-devicebind+jwt", 60, nullptr);
    }
    // The challenge text goes in beside the token, so the token has to be one that parse made from
    // this same text.
    void validate(const VelkBindJWT& token) const {
        token.validateJWT(challenge, validationOptions(), orgJWK, nullptr);
    }
    // The token decides what goes into the profile: its list of signals is handed to the builder
    // together with its issuer.
    velk::sdk::DeviceSignalsModel profile(const VelkBindJWT& token) const {
        velk::sdk::VelkDeviceModelBuilder builder(token.iss(), config, token.signals(), std::nullopt, crypto, nullptr,
                                                  nullptr, nullptr);
        return builder.buildForVerifyTransaction("guo1a2b3c4d5e6f7g8h9", "cli3s7d4f6e2n4a9x6b6");
    }
    // The first identifier is the enrollment under which LoopbackOrg registers the public key, and
    // bench-pop names the key pair. Both have to agree with the registration for the org to find
    // the key that checks this signature.
    std::string sign(const VelkBindJWT& token, const velk::sdk::DeviceSignalsModel& device) const {
        return token.generateDeviceChallengeResponseJWT(
            *deviceKey, "aen1k2l3m4n5o6p7q8r9", "00u1a2b3c4d5e6f7g8h9", "crp1a2b3c4d5e6f7g8h9", "bench-pop", device,
            token.responseContext(velk::sdk::VelkUserConsentValue::none, std::nullopt), std::nullopt, std::nullopt,
            VelkBindJWT::KeyType::proofOfPossession, {});
    }
    // Only builds the request and sends nothing. The ordered JSON type keeps the fields in the
    // order written here, where the plain one would sort them by name.
    std::shared_ptr<velk::sdk::URLRequestProtocol> request(const VelkBindJWT& token, const std::string& answer) const {
        const nlohmann::ordered_json body{{"method", "signed_nonce"}, {"challengeResponse", answer}};
        return client->request(token.verificationURL(), velk::sdk::VelkHTTPMethod::post, {},
                               platform::bytesFromString(body.dump()), {{"Content-Type", "application/json"}}, 0);
    }

    // First among the members, so the scratch folders are set in the environment before the
    // keychain and the services come to life, and are given up only after those are gone.
    ScratchHome home;
    std::shared_ptr<platform::Keychain> keychain;
    // Declared after the keychain because it is initialized from it.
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

// The first caller pays for key generation and set-up. Benchmarks call this ahead of their timing
// loop, which keeps that cost out of the figures. If the constructor throws, nothing is stored and
// the next call tries again.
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
    // Parsed once outside the loop, so that only validation is timed.
    const auto token = f.parse();
    for (auto _ : state) f.validate(*token);
}
BENCHMARK(BM_ChallengeAnswer_Validate);

// The lookup the validator makes for a challenge of an org whose key it fetched less than a day ago: the key and
// the time it was fetched, from the key cache.
void BM_ChallengeAnswer_KeyCacheLookup(benchmark::State& state) {
    auto& f = fixture();
    velk::jwt::VelkJWTValidator validator(Fixture::validationOptions());
    // The storage has to be set before the key is created and before the fetch time is recorded,
    // as both go through it.
    validator.keyStorageManager = std::make_shared<velk::sdk::KeyStore>(kAccessGroup, nullptr);
    validator.createKey(f.orgJWK, "org-key");
    // The time is filed under the tag the validator itself derives from the key's identifier, so
    // that it belongs to the key created in the line before.
    velk::jwt::KeyFetchTimes(validator.keyStorageManager.get())
        .record(validator.keyTag("org-key"), platform::Date::now());
    for (auto _ : state) benchmark::DoNotOptimize(validator.getKey("org-key"));
}
BENCHMARK(BM_ChallengeAnswer_KeyCacheLookup);

// RS256 validation of the challenge with the org's key in the key cache (fetched less than a day ago), side by
// side with a bare OpenSSL verification of the same signature with the same key.
void BM_ChallengeAnswer_ValidateCachedKeyVsVerify(benchmark::State& state) {
    auto& f = fixture();
    velk::jwt::VelkJWTValidator validator(Fixture::validationOptions());
    validator.validationOptionsSet =
        velk::jwt::ValidationOptions::allOptions.subtracting(velk::jwt::ValidationOptions::issuer);
    validator.keyStorageManager = std::make_shared<velk::sdk::KeyStore>(kAccessGroup, nullptr);
    validator.createKey(f.orgJWK, "org-key");
    velk::jwt::KeyFetchTimes(validator.keyStorageManager.get())
        .record(validator.keyTag("org-key"), platform::Date::now());
    // The last dot separates the signature from the text it covers. In h.p.s it is at index 3,
    // which leaves h.p as the signed text and s as the signature to decode.
    const auto dot = f.challenge.rfind('.');
    const std::string signingInput = f.challenge.substr(0, dot);
    const auto signature = platform::encoding::base64UrlDecodeStrict(f.challenge.substr(dot + 1));
    // Checked once before timing: a validator that turned the challenge down early would look
    // fast, and the comparison would say nothing.
    if (!signature || !validator.isValid(f.challenge)) throw std::runtime_error("the challenge does not validate");
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 41, .callsPerRound = 100, .goal = 1.5},
        quarnel::benchmarks::eachCall([&] { benchmark::DoNotOptimize(validator.isValid(f.challenge)); }),
        quarnel::benchmarks::eachCall([&] {
            // A new context for each call makes its creation and release part of the bare cost. It
            // is freed before the result is looked at, so a failure does not leak it.
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            const bool verified =
                EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, f.orgKey) == 1 &&
                EVP_DigestVerify(context, signature->data(), signature->size(),
                                 reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
            EVP_MD_CTX_free(context);
            if (!verified) throw std::runtime_error("the bare verification failed");
        }));
}
QUARNEL_SIDE_BY_SIDE(BM_ChallengeAnswer_ValidateCachedKeyVsVerify);

void BM_ChallengeAnswer_Profile(benchmark::State& state) {
    auto& f = fixture();
    // The token is ready before the loop, since the signals it asks for are an input of the
    // profile.
    const auto token = f.parse();
    for (auto _ : state) benchmark::DoNotOptimize(f.profile(*token));
}
BENCHMARK(BM_ChallengeAnswer_Profile);

void BM_ChallengeAnswer_Sign(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    // The profile is made once and reused, so gathering the signals does not count as signing.
    const auto device = f.profile(*token);
    for (auto _ : state) benchmark::DoNotOptimize(f.sign(*token, device));
}
BENCHMARK(BM_ChallengeAnswer_Sign);

void BM_ChallengeAnswer_RequestBuilding(benchmark::State& state) {
    auto& f = fixture();
    const auto token = f.parse();
    // One signed answer serves all iterations, which leaves the JSON body and the request object
    // as the work measured.
    const auto answer = f.sign(*token, f.profile(*token));
    for (auto _ : state) benchmark::DoNotOptimize(f.request(*token, answer));
}
BENCHMARK(BM_ChallengeAnswer_RequestBuilding);

// Each step's share of the whole is reported beside it (counters in microseconds per answer), measured inside the
// sequence, where a step does not find what its own loop left warm.
void BM_ChallengeAnswer_Whole(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& f = fixture();
    // Sums of the time spent in the five steps over all iterations, in the order of the names
    // further down. A new step needs a slot, a clock reading and a name.
    std::array<Clock::duration, 5> spent{};
    for (auto _ : state) {
        // The six clock readings of an iteration lie inside the timed loop, so their small cost is
        // part of the whole.
        const auto start = Clock::now();
        const auto token = f.parse();
        const auto parsed = Clock::now();
        f.validate(*token);
        const auto validated = Clock::now();
        const auto device = f.profile(*token);
        const auto profiled = Clock::now();
        const auto answer = f.sign(*token, device);
        const auto signed_ = Clock::now();
        // The temporary request pointer is dropped at the end of this statement, before the last
        // reading, so letting go of it counts towards this step.
        benchmark::DoNotOptimize(f.request(*token, answer));
        const auto built = Clock::now();
        // Each reading ends one step and starts the next, so the five shares add up to built minus
        // start. With start at 0, parsed at 40 and validated at 100 microseconds, parsing gets 40
        // and validation 60.
        spent[0] += parsed - start;
        spent[1] += validated - parsed;
        spent[2] += profiled - validated;
        spent[3] += signed_ - profiled;
        spent[4] += built - signed_;
    }
    const char* names[] = {"parse_us", "validate_us", "profile_us", "sign_us", "request_us"};
    for (std::size_t step = 0; step < spent.size(); ++step) {
        // The counter receives the total, and kAvgIterations divides it by the number of
        // iterations: 5000 microseconds over 100 iterations are shown as 50.
        state.counters[names[step]] = benchmark::Counter(std::chrono::duration<double, std::micro>(spent[step]).count(),
                                                         benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_ChallengeAnswer_Whole);

}  // namespace

namespace {

// The fake org (IntegrationTests/peers/fake_org.py) on loopback over TLS, with a certificate of an authority made
// for the run. It knows the device key and minted the challenge the answer is for, so every answer it receives is
// checked with PyJWT as a real one.
struct LoopbackOrg {
    // Every stage needs the one before it: the certificates and the configuration are on disk
    // before the server starts, the device's public key is registered before a challenge is
    // requested, and the answer is signed last. A failure on the way throws, and the benchmark
    // turns that into a skip.
    explicit LoopbackOrg(Fixture& f) {
        using namespace quarnel::testsupport;
        const TestCertificateAuthority authority(folder.path, "Benchmark Org CA",
                                                 TestCertificateAuthority::KeyType::p256);
        const auto server = authority.issue("server", "IP:127.0.0.1,DNS:localhost");
        writeTextFile(
            folder.path / "org.json",
            R"({"orgId": "00o1acme", "tokens": {}, "authenticators": {}, "appAuthenticatorConfiguration": {}})");
        // Set before the session is created, so that its TLS checks can find the authority made
        // for this run.
        trustedAuthority = std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", authority.certificate().string());
        peer = startPythonPeer(
            peerScript("fake_org.py"),
            {"--cert", server.certificate.string(), "--key", server.privateKey.string(), "--config",
             (folder.path / "org.json").string(), "--record", (folder.path / "records.jsonl").string()});
        session = platform::HttpSession::create();
        api = std::make_shared<velk::sdk::QuarnelServerAPI>(
            std::make_shared<velk::sdk::VelkHTTPClient>(session, nullptr,
                                                        velk::sdk::VelkDeviceUserAgent::sdkUserAgent()),
            f.crypto, nullptr);

        const auto publicKey =
            f.crypto->get(velk::sdk::CryptoKeyType::publicKey, "bench-pop", std::make_shared<platform::LAContext>());
        Json jwk = Json::object();
        for (const auto& [name, value] : velk::sdk::VelkJWKGenerator(nullptr).generate(*publicKey, "bench-pop")) {
            jwk[name] = value.toOrderedJson();
        }
        control("POST", "/test/keys", {{"enrollmentId", "aen1k2l3m4n5o6p7q8r9"}, {"keys", Json::array({jwk})}});
        // The server mints its own challenge, signed with its own key, so the fixture's challenge
        // cannot be used here. The address to post to is taken from this token as well.
        const std::string minted = control("POST", "/test/challenges", Json::object())["token"];
        const VelkBindJWT token(minted, kAccessGroup, true, VelkBindJWT::StringMap{}, "velk-devicebind+jwt", 60,
                                nullptr);
        verifyURL = token.verificationURL();
        // Signed once and sent again in each iteration, which leaves only the post inside the
        // timing.
        const nlohmann::ordered_json body{{"method", "signed_nonce"},
                                          {"challengeResponse", f.sign(token, f.profile(token))}};
        answer = platform::bytesFromString(body.dump());
    }

    // A null body leaves the request without content, as the GET for the verifications needs. A
    // failed transfer and a status other than 200 both throw, so callers get parsed JSON or an
    // exception.
    Json control(const std::string& method, const std::string& path, const Json& body) const {
        platform::HttpRequest request(*platform::Url::parse(base() + path));
        request.httpMethod = method;
        request.headers.set("Content-Type", "application/json");
        if (!body.is_null()) request.httpBody = platform::bytesFromString(body.dump());
        const auto answered = session->sendSynchronously(std::move(request));
        if (answered.isFailure() || answered.value().statusCode != 200) throw std::runtime_error("org control failed");
        return Json::parse(platform::stringFromBytes(answered.value().body));
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(peer->port()); }

    // Posts the answer as the device challenge does; whether the org took it.
    bool post() const {
        // The callback refers to this local promise. Waiting on its future below keeps the promise
        // alive until the callback has run, and makes one call span the full round trip.
        std::promise<bool> taken;
        api->verifyDeviceChallenge(
            *verifyURL, std::nullopt, answer,
            [&taken](std::shared_ptr<const velk::sdk::HTTPURLResult>,
                     std::optional<velk::sdk::DeviceAuthenticatorError> error) { taken.set_value(!error); });
        return taken.get_future().get();
    }

    // The order of the members is the order of the clean-up reversed: the client and session go
    // first, then the server process, then the environment variable, and last the folder with the
    // files the server was given.
    quarnel::benchmarks::ScratchFolder folder;
    std::unique_ptr<quarnel::testsupport::ScopedEnvironment> trustedAuthority;
    std::unique_ptr<quarnel::testsupport::PeerProcess> peer;
    std::shared_ptr<platform::HttpSession> session;
    std::shared_ptr<velk::sdk::QuarnelServerAPI> api;
    std::optional<platform::Url> verifyURL;
    platform::Bytes answer;
};

void BM_ChallengeAnswer_LoopbackPost(benchmark::State& state) {
    std::unique_ptr<LoopbackOrg> org;
    // Starting the server can fail, for example where Python is not installed. The benchmark is
    // then reported as skipped and the rest of the run goes on.
    try {
        org = std::make_unique<LoopbackOrg>(fixture());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        if (!org->post()) {
            // SkipWithError only marks the benchmark; the loop has to be left by hand.
            state.SkipWithError("the org refused the post");
            break;
        }
    }
    // The org checked every answer with PyJWT; the benchmark is worth nothing if it did not accept them.
    const Json checks = org->control("GET", "/test/verifications", nullptr);
    for (const auto& check : checks) {
        // An entry without an ok field counts as refused. The first refusal is enough to mark the
        // run, so the remaining entries are not read.
        if (!check.value("ok", false)) {
            state.SkipWithError(("the org did not accept the answer: " + check.value("error", std::string())).c_str());
            break;
        }
    }
}
// Most of a post is spent waiting for the server, which uses no CPU time in this thread. Real time
// is therefore what sets the number of iterations.
BENCHMARK(BM_ChallengeAnswer_LoopbackPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
