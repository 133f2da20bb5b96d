#pragma once

// Shared by the challenge-transaction suites: a token maker, a store of enrollments and device enrollments, a
// server API that records the answers it is asked to send, a signals manager that counts its collections, and a
// reader of the answer token.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk::testing {

using Json = nlohmann::json;

inline constexpr const char* kChallengeOrgId = "00o-org";

// The claims of a device challenge every test starts from; valid for five minutes from now.
inline Json deviceChallengeClaims() {
    const auto now = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970());
    return Json{{"iss", kOrgURL},
                {"aud", "https://acme.example.com/oauth2/v1/device"},
                {"iat", now - 5},
                {"exp", now + 300},
                {"nonce", "n-0ZsMsT"},
                {"orgId", kChallengeOrgId},
                {"transactionId", "ftx-42"},
                {"method", "signed_nonce"},
                {"verificationUri", "https://acme.example.com/idp/authenticators/challenge/verify?old=1"}};
}

// A compact token of the claims; the signature is not checked before validation.
inline std::string unsignedChallenge(const Json& claims) {
    const Json header{{"alg", "RS256"}, {"typ", "velk-devicebind+jwt"}};
    return platform::encoding::base64UrlEncode(platform::bytesFromString(header.dump())) + "." +
           platform::encoding::base64UrlEncode(platform::bytesFromString(claims.dump())) + ".c2ln";
}

// The header (part 0) or payload (part 1) of a compact token.
inline Json tokenPart(const std::string& token, int part) {
    std::size_t start = 0;
    for (int skipped = 0; skipped < part; ++skipped) start = token.find('.', start) + 1;
    const auto bytes =
        platform::encoding::base64UrlDecodeCompletingPadding(token.substr(start, token.find('.', start) - start));
    if (!bytes) throw std::runtime_error("not a compact token");
    return Json::parse(platform::stringFromBytes(*bytes));
}
inline Json tokenHeader(const std::string& token) {
    return tokenPart(token, 0);
}
inline Json tokenPayload(const std::string& token) {
    return tokenPart(token, 1);
}

// Enrollments by org and the device enrollment of each org; a missing device enrollment fails as the stores do.
class ChallengeStorage : public PersistentStorageProtocol {
public:
    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override { return {}; }
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>&, const std::string&) override {}
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string&) override {
        return nullptr;
    }
    void deleteAuthenticatorPolicyForOrgId(const std::string&) override {}

    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override { return {}; }
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        devices_.insert_or_assign(orgId, deviceEnrollment);
    }
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(orgId);
        if (found == devices_.end()) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        return found->second;
    }
    void deleteDeviceEnrollmentForOrgId(const std::string&) override {}

    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override {
        std::lock_guard lock(mutex_);
        enrollments_.push_back(enrollment);
    }
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {}
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override {
        std::lock_guard lock(mutex_);
        return enrollments_;
    }
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(
        const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> found;
        for (const auto& enrollment : enrollments_) {
            if (enrollment->organization().id == orgId) found.push_back(enrollment);
        }
        return found;
    }
    std::optional<std::int64_t> enrollmentsCount() override { return std::nullopt; }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollments_;
    std::map<std::string, VelkDeviceEnrollment> devices_;
};

// The product server API with the answer's request recorded instead of sent; it answers as the test says.
class RecordingVerifyAPI : public QuarnelServerAPI {
public:
    struct Request {
        platform::Url url;
        std::optional<HTTPFields> headers;
        std::optional<platform::Bytes> body;
    };

    explicit RecordingVerifyAPI(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : QuarnelServerAPI(std::make_shared<VelkHTTPClient>(platform::HttpSession::create(), logger,
                                                            VelkDeviceUserAgent::sdkUserAgent()),
                           nullptr, logger) {}

    void verifyDeviceChallenge(const platform::Url& verifyURL, const std::optional<HTTPFields>& httpHeaders,
                               const std::optional<platform::Bytes>& data,
                               ServerAPIResultCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({verifyURL, httpHeaders, data});
        }
        auto result = std::make_shared<HTTPURLResult>();
        result->response = HTTPURLResult::Response{verifyURL, status, {}};
        result->data = platform::bytesFromString(answerBody);
        completion(result, status == 200
                               ? std::nullopt
                               : std::optional(DeviceAuthenticatorError::serverAPIError(result, std::nullopt)));
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The answer token of the only request sent (body or query); fails the test when there is not exactly one.
    std::string onlyAnswerToken() const {
        const auto sent = requests();
        if (sent.size() != 1)
            throw std::runtime_error("expected one verification request, got " + std::to_string(sent.size()));
        if (sent.front().body) {
            return Json::parse(platform::stringFromBytes(*sent.front().body))["challengeResponse"];
        }
        for (const auto& item :
             platform::UrlComponents(sent.front().url).queryItems().value_or(std::vector<platform::UrlQueryItem>{})) {
            if (item.name == "challengeResponse") return item.value.value_or("");
        }
        throw std::runtime_error("no answer token in the request");
    }

    std::int64_t status = 200;
    std::string answerBody = R"({"status":"SUCCESS"})";

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// Answers each collection with a signal that counts the collections so far.
class CountingSignalsManager : public SignalsManager {
public:
    explicit CountingSignalsManager(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : SignalsManager(nullptr, std::move(logger)) {}

    _IntegrationData collectSignals(const std::string& with) const override {
        std::lock_guard lock(mutex_);
        ++collections_;
        return _IntegrationData::signal({with, {"plugin", "JSON"}, "collection-" + std::to_string(collections_), 0});
    }
    int collections() const {
        std::lock_guard lock(mutex_);
        return collections_;
    }

private:
    mutable std::mutex mutex_;
    mutable int collections_ = 0;
};

// The services a challenge transaction is made with, over the keychain test's keychain and logger. The store
// holds the device enrollment of kChallengeOrgId.
class ChallengeTransactionTest : public KeychainTest {
protected:
    ChallengeTransactionTest() {
        storage_->storeDeviceEnrollment(
            VelkDeviceEnrollment("guo-device", std::nullopt, kChallengeOrgId, "cli-instance", "cli-tag"),
            kChallengeOrgId);
    }

    std::shared_ptr<ApplicationConfig> config_ =
        std::make_shared<ApplicationConfig>("Quarnel", "1.0", "K4R8T2M6QZ.group.velk.macquarnel.shared");
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>(kGroupA, std::make_shared<SecKeyHelper>(), logger_);
    std::shared_ptr<ChallengeStorage> storage_ = std::make_shared<ChallengeStorage>();
    std::shared_ptr<CountingSignalsManager> signals_ = std::make_shared<CountingSignalsManager>(logger_);
};

// Answers the signals step with no signals and leaves every other step to its default.
inline void provideNoSignalsElseDefault(const std::shared_ptr<RemediationStep>& step) {
    if (auto signals = std::dynamic_pointer_cast<RemediationStepSignalsRequested>(step)) {
        signals->provide(std::nullopt);
    } else {
        step->process();
    }
}

}  // namespace velk::sdk::testing
