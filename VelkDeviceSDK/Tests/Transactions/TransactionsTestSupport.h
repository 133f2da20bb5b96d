#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk::testing {

// The calls of one callback, from any thread. waitUntilReleased() returns once every copy of the callback is
// gone, after which no further call can come: that is how a test sees that a completion ran exactly once.
template <class... Args>
class CallRecorder {
public:
    using Call = std::tuple<std::decay_t<Args>...>;

    std::function<void(Args...)> callback() {
        auto lease = std::shared_ptr<void>(nullptr, [state = state_](void*) {
            std::lock_guard lock(state->mutex);
            state->released = true;
            state->changed.notify_all();
        });
        return [state = state_, lease](Args... args) {
            std::lock_guard lock(state->mutex);
            state->calls.emplace_back(std::move(args)...);
            state->threads.push_back(std::this_thread::get_id());
            state->changed.notify_all();
        };
    }

    // The first call; throws when none comes within 20 seconds.
    Call first() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !state_->calls.empty(); })) {
            throw std::runtime_error("no call within 20 seconds");
        }
        return state_->calls.front();
    }
    std::thread::id firstThread() {
        first();
        std::lock_guard lock(state_->mutex);
        return state_->threads.front();
    }
    void waitUntilReleased() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->released; })) {
            throw std::runtime_error("callback still held after 20 seconds");
        }
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.size();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Call> calls;
        std::vector<std::thread::id> threads;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The ES256 signer, recording where each signing ran; a test may make it throw instead.
class RecordingJWTGenerator : public VelkJWTGenerator {
public:
    struct Signing {
        std::thread::id thread;
        bool onGlobalQueue = false;
    };

    using VelkJWTGenerator::VelkJWTGenerator;

    std::string generate(const std::string& type, const std::optional<std::string>& kid, const JSONEncodable& payload,
                         const platform::KeyRef& key, platform::KeyAlgorithm algorithm) override {
        {
            std::lock_guard lock(mutex_);
            signings_.push_back({std::this_thread::get_id(), platform::DispatchQueue::global()->isCurrent()});
        }
        if (failure) failure();
        return VelkJWTGenerator::generate(type, kid, payload, key, algorithm);
    }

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

inline constexpr const char* kOrgURL = "https://acme.example.com/tenant";

// A key tag's key generated in the keychain, as its public JWK.
inline VelkJWK generateKey(VelkCryptoManager& crypto, const std::string& tag, bool useBiometrics = false) {
    const auto publicKey =
        crypto.generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false, useBiometrics, false, std::nullopt);
    return VelkJWKGenerator(nullptr).generate(publicKey, tag);
}

inline std::shared_ptr<VelkFactor> pushMethod(const std::shared_ptr<VelkSharedCryptoProtocol>& crypto,
                                              const std::string& pop, std::optional<std::string> uv = std::nullopt) {
    return std::make_shared<VelkFactorPush>(
        std::make_shared<VelkFactorMetadataPush>("push-" + pop, pop, std::move(uv), std::nullopt, std::nullopt), crypto,
        nullptr, nullptr);
}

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
    return std::make_shared<AuthenticatorEnrollment>(Organization{"00o-org", *platform::Url::parse(orgURL)},
                                                     User{"00u-user", "user@example.test"}, enrollmentId, "guo-device",
                                                     std::nullopt, platform::Date(1714566896), std::move(factors),
                                                     crypto, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velk::sdk::testing
