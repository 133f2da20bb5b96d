#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/HttpSession.h"
#include "Platform/NotificationCenter.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgFixture.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {

// Starts an operation with a recording completion and answers what its one call received, once no further call
// can come.
template <class... Outcome, class Start>
std::tuple<Outcome...> onlyOutcome(Start&& start) {
    quarnel::testsupport::CallRecorder<Outcome...> calls;
    start(calls.callback());
    auto outcome = calls.first();
    calls.waitUntilReleased();
    EXPECT_EQ(calls.count(), 1u) << "exactly one completion";
    return outcome;
}

// The application's side of a challenge: the first account, no signals of its own, consent given, the
// fingerprint prompt's reason set, defaults for the rest; the kind of every step, in order.
class ScriptedApplication {
public:
    QuarnelAuthenticatorsManager::IdentityStepClosure onIdentityStep() {
        return [steps = steps_](std::shared_ptr<RemediationStep> step) {
            if (auto select = std::dynamic_pointer_cast<RemediationStepSelectAccount>(step)) {
                steps->add("account");
                select->select(select->foundAuthenticators().front());
            } else if (auto signals = std::dynamic_pointer_cast<RemediationStepSignalsRequested>(step)) {
                steps->add("signals");
                signals->provide(std::nullopt);
            } else if (auto consent = std::dynamic_pointer_cast<RemediationStepUserConsent>(step)) {
                steps->add("consent");
                consent->provide(UserConsentResponse::approved);
            } else if (auto verification = std::dynamic_pointer_cast<RemediationStepUserVerification>(step)) {
                steps->add("user verification");
                verification->provide(VelkUserVerificationParameters(std::nullopt, std::nullopt, "Sign in"));
            } else {
                steps->add("other");
                step->process();
            }
        };
    }
    std::vector<std::string> steps() const { return steps_->all(); }

private:
    struct Steps {
        void add(std::string step) {
            std::lock_guard lock(mutex);
            names.push_back(std::move(step));
        }
        std::vector<std::string> all() const {
            std::lock_guard lock(mutex);
            return names;
        }
        mutable std::mutex mutex;
        std::vector<std::string> names;
    };
    std::shared_ptr<Steps> steps_ = std::make_shared<Steps>();
};

// The in-memory notification centre, counting how often it is asked for its categories.
class CountingNotificationCenter : public platform::NotificationCenter {
public:
    void getNotificationCategories(std::function<void(Categories)> completion) override {
        ++requests;
        NotificationCenter::getNotificationCategories(std::move(completion));
    }
    std::atomic<int> requests{0};
};

// A facade of its own in a private XDG home with an in-memory keychain; the application's configuration names
// the build's application group.
class FacadeTest : public KeychainTest {
protected:
    std::shared_ptr<ApplicationConfig> makeConfig() const {
        return std::make_shared<ApplicationConfig>("Quarnel", "1.0", platform::AppMetadata::applicationGroup());
    }

    // Set-up without a storage configuration.
    void setUp(std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage = nullptr,
               std::shared_ptr<ApplicationConfig> config = nullptr) {
        facade_->setUp(config ? config : makeConfig(), "quarnel", nullptr, std::move(sharedStorage), std::nullopt,
                       logger_);
    }

    // The key-value entries an older version of the SDK left (the storage suite's fixture).
    static void loadV1Store(_VelkStorageProtocol& storage, const std::string& prefix = "") {
        const auto fixture = nlohmann::json::parse(quarnel::testsupport::readTextFile(
            std::filesystem::path(VELK_SOURCE_DIR) / "VelkDeviceSDK/Tests/Storage/Data/v1-store.json"));
        for (const auto& [key, value] : fixture.items()) storage.setData(bytesOf(value), prefix + key);
    }

    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<CountingNotificationCenter> notifications_ = std::make_shared<CountingNotificationCenter>();
    std::shared_ptr<VelkAuthenticator> facade_ = std::make_shared<VelkAuthenticator>(notifications_);
};

inline constexpr const char* kAccessToken = "user-access-token";
inline constexpr const char* kActivationToken = "activation-token";

// The fake org: one app authenticator under the key "quarnel" with push and signed-nonce methods.
inline constexpr const char* kFakeOrgConfig = R"({
  "orgId": "00o-fake-org",
  "tokens": {"Bearer": "user-access-token", "VTDT": "activation-token"},
  "authenticators": {
    "quarnel": [{"id": "aut1", "key": "quarnel", "type": "app", "status": "ACTIVE", "name": "Quarnel",
                 "settings": {"userVerification": "preferred", "oauthClientId": "client-1"},
                 "_links": {"enroll": {"href": "${BASE}/idp/authenticators"}},
                 "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"},
                                           {"type": "signed_nonce", "status": "ACTIVE"}]}}]
  },
  "appAuthenticatorConfiguration": {}
})";

// A facade set up against the fake org (shared by the suite), over a key-value store in memory.
class FakeOrgFacadeTest : public FacadeTest, protected FakeOrgClient {
protected:
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        connectTo(org_.get(), logger_);  // made by the first test: one that cannot start fails the test
        facade_->setUp(makeConfig(), "quarnel", client_, shared_, std::nullopt, logger_);
    }

    // No log line carries a credential or a signed answer. The challenges in loggableChallenges_ may stand in the
    // log: a binding event logs the org's challenge as it arrives.
    void TearDown() override {
        expectNoCredentialLogged(*logger_, {kAccessToken, kActivationToken}, loggableChallenges_);
    }

    static platform::Url orgURL() { return *platform::Url::parse(org_->base()); }

    // A request to the fake org's test routes; its JSON answer.
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body) {
        platform::HttpRequest request(*platform::Url::parse(org_->base() + path));
        request.httpMethod = method;
        request.headers.set("Content-Type", "application/json");
        request.httpBody = platform::bytesFromString(body.dump());
        const auto answer = session_->sendSynchronously(std::move(request));
        if (answer.isFailure() || answer.value().statusCode != 200) throw std::runtime_error("org control failed");
        newExchanges();
        return nlohmann::json::parse(platform::stringFromBytes(answer.value().body));
    }

    // The org answers the next request of the method under the path with the code's status and error body
    // (no body without a code).
    void refuseNext(const std::string& method, const std::string& pathPrefix, int status,
                    const std::optional<std::string>& errorCode) {
        nlohmann::json refusal = {{"method", method}, {"pathPrefix", pathPrefix}, {"status", status}};
        refusal["errorCode"] = errorCode ? nlohmann::json(*errorCode) : nlohmann::json(nullptr);
        control("POST", "/test/refusals", refusal);
    }

    // A sign-in challenge the org minted and signed, with the given claims set.
    std::string mintChallenge(const nlohmann::json& claims = nlohmann::json::object()) {
        return control("POST", "/test/challenges", {{"claims", claims}})["token"].get<std::string>();
    }

    // A new enrollment of this device at the fake org, through the facade; with a user-verification key made under
    // the settings when they are given.
    std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol> enroll(
        std::optional<BiometricEnrollmentSettings> userVerification = std::nullopt) {
        const auto parameters = QuarnelEnrollmentParameters::withAccessToken(
            orgURL(), kAccessToken, DeviceSignals("Test machine"), std::nullopt);
        if (userVerification) parameters->enableBiometricKey(*userVerification);
        auto [result] =
            onlyOutcome<VelkAuthenticator::EnrollmentResult>([&](auto done) { facade_->enroll(*parameters, done); });
        if (const auto* error = result.ifError()) throw std::runtime_error(error->debugDescription());
        newExchanges();
        auto enrollment = std::dynamic_pointer_cast<QuarnelAuthenticatorEnrollmentProtocol>(result.value());
        if (!enrollment) throw std::runtime_error("not a product enrollment");
        return enrollment;
    }

    // The stored enrollment of that id, read afresh; null when none is stored.
    std::shared_ptr<AuthenticatorEnrollment> stored(const std::string& enrollmentId) {
        for (const auto& enrollment : facade_->storedEnrollments()) {
            if (enrollment->enrollmentId() == enrollmentId) {
                return std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment);
            }
        }
        return nullptr;
    }

    // The tags of every key in the keychain, sorted.
    std::vector<std::string> keyTags() {
        platform::KeychainQuery query;
        query.itemClass = platform::kSecClassKey;
        query.matchLimit = platform::kSecMatchLimitAll;
        query.returnAttributes = true;
        std::vector<platform::KeychainItem> items;
        const platform::OSStatus status = keychain_->copyMatching(query, &items);
        EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
        std::vector<std::string> tags;
        for (const auto& item : items) {
            if (item.attributes && item.attributes->applicationTag) {
                tags.push_back(platform::stringFromBytes(*item.attributes->applicationTag));
            }
        }
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    static inline quarnel::testsupport::SuiteResource<FakeOrg> org_{[] { return FakeOrg::start(kFakeOrgConfig); }};
    std::shared_ptr<MemorySharedStorage> shared_ = std::make_shared<MemorySharedStorage>();
    std::vector<std::string> loggableChallenges_;
};

}  // namespace velk::sdk::testing
