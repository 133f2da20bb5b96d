/*
 * Provides the signer, keys, methods and enrollments that the transaction tests run on. The method
 * builders only name key tags and makeEnrollment bundles the methods, so a test that really signs
 * must first call generateKey with the same tag. RecordingJWTGenerator then notes each signing
 * before handing it to the real generator, and the test reads the notes back from its own thread.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "Platform/Dispatch.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/TransactionSigningQueue.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk::testing {

using quarnel::testsupport::CallRecorder;

// The ES256 signer, recording where each signing ran; a test may make it throw instead.
class RecordingJWTGenerator : public VelkJWTGenerator {
public:
    struct Signing {
        std::thread::id thread;
        bool onSigningQueue = false;
    };

    using VelkJWTGenerator::VelkJWTGenerator;

    // An attempt is recorded first, so it counts even when the hook or the real signing throws
    // afterwards. The lock covers only the recording, which leaves signings() usable while a
    // signature is being made.
    std::string generate(const std::string& type, const std::optional<std::string>& kid, const JSONEncodable& payload,
                         const platform::KeyRef& key, platform::KeyAlgorithm algorithm) override {
        {
            std::lock_guard lock(mutex_);
            signings_.push_back({std::this_thread::get_id(), transactionSigningQueue()->isCurrent()});
        }
        // Read without the mutex, so a test must not change the hook while a signing may be
        // running.
        if (failure) failure();
        return VelkJWTGenerator::generate(type, kid, payload, key, algorithm);
    }

    // Returns a copy taken under the lock, so the caller can inspect it while further signings are
    // added.
    std::vector<Signing> signings() const {
        std::lock_guard lock(mutex_);
        return signings_;
    }

    // Set before use; throws what the test wants thrown.
    std::function<void()> failure;

private:
    mutable std::mutex mutex_;
    std::vector<Signing> signings_;
};

// Default organization URL of makeEnrollment and also what the token checks are given, so both
// sides stay in step.
inline constexpr const char* kOrgURL = "https://acme.example.com/tenant";

// A key tag's key generated in the keychain, as its public JWK.
inline VelkJWK generateKey(VelkCryptoManager& crypto, const std::string& tag, bool useBiometrics = false) {
    const auto publicKey =
        crypto.generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false, useBiometrics, false, std::nullopt);
    return VelkJWKGenerator(nullptr).generate(publicKey, tag);
}

// Creates no key. The first metadata argument is derived from the tag: pop "pop" gives "push-pop".
inline std::shared_ptr<VelkFactor> pushMethod(const std::shared_ptr<VelkSharedCryptoProtocol>& crypto,
                                              const std::string& pop, std::optional<std::string> uv = std::nullopt) {
    return std::make_shared<VelkFactorPush>(
        std::make_shared<VelkFactorMetadataPush>("push-" + pop, pop, std::move(uv), std::nullopt, std::nullopt), crypto,
        nullptr, nullptr);
}

// Like pushMethod, but with an "sn-" prefix, so both kinds can use the same tag without the
// derived names colliding.
inline std::shared_ptr<VelkFactor> signedNonceMethod(const std::shared_ptr<VelkSharedCryptoProtocol>& crypto,
                                                     const std::string& pop,
                                                     std::optional<std::string> uv = std::nullopt) {
    return std::make_shared<VelkFactorSignedNonce>(
        std::make_shared<VelkFactorMetadataSignedNonce>("sn-" + pop, pop, std::move(uv)), crypto, nullptr, nullptr);
}

inline std::shared_ptr<AuthenticatorEnrollment> makeEnrollment(const std::shared_ptr<VelkSharedCryptoProtocol>& crypto,
                                                               AuthenticatorEnrollment::Factors factors,
                                                               const std::string& enrollmentId = "aen-1",
                                                               const std::string& orgURL = kOrgURL) {
    // orgURL must parse, since the result is dereferenced directly. The factors are passed on in
    // the caller's order, which the key-tag tests depend on to say which method is first.
    return std::make_shared<AuthenticatorEnrollment>(Organization{"00o-org", *platform::Url::parse(orgURL)},
                                                     User{"00u-user", "user@example.test"}, enrollmentId, "guo-device",
                                                     std::nullopt, platform::Date(1714566896), std::move(factors),
                                                     crypto, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velk::sdk::testing
