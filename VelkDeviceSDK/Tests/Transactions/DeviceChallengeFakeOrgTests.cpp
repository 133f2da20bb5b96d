// The device challenge against the fake org: a challenge the org minted with PyJWT and signs with its own RSA key
// (found through its discovery document) is validated, answered and posted, and the org checks the ES256 answer
// with PyJWT against the key registered for it. What reaches the org is read from its records.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Sources/VelkTransactionDeviceChallenge.h"
#include "VelkDeviceSDK/Tests/Transactions/FakeOrgChallengeTest.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Completions = CallRecorder<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>,
                                 std::shared_ptr<AuthenticatorEnrollment>>;

constexpr const char* kEnrollmentId = "aen-device-1";

class DeviceChallengeFakeOrgTest : public FakeOrgChallengeTest<DeviceChallengeFakeOrgTest> {
public:
    static constexpr const char* kOrgConfiguration =
        R"({"orgId": "00o-fake-org", "tokens": {}, "authenticators": {}, "appAuthenticatorConfiguration": {}})";

protected:
    void SetUp() override {
        FakeOrgChallengeTest::SetUp();
        // The org knows the device's keys as an enrollment registered them.
        control("POST", "/test/keys",
                Json{{"enrollmentId", kEnrollmentId},
                     {"keys", Json::array({Json::parse(jwkJson(generateKey(*crypto_, "pop-" + tagSuffix())))})}});
        storage_->storeEnrollment(std::make_shared<AuthenticatorEnrollment>(
            Organization{kFakeOrgId, *platform::Url::parse(org_->base())}, User{"00u-user", "user@example.test"},
            kEnrollmentId, "guo-device", std::nullopt, platform::Date(1714566896),
            AuthenticatorEnrollment::Factors{signedNonceMethod(crypto_, "pop-" + tagSuffix())}, crypto_, nullptr,
            nullptr, nullptr, nullptr));
        startRecording();
    }

    // A challenge minted by the org with the given claims set.
    std::string mint(const Json& claims) const {
        return control("POST", "/test/challenges", {{"claims", claims}})["token"];
    }

    // Answers the challenge: signals none, everything else by default; the outcome once it has come.
    std::tuple<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>> answer(
        const std::string& challenge, std::optional<std::string> stateHandle,
        std::optional<platform::HttpHeaders> headers) {
        auto transaction = VelkTransactionPossessionChallengeBase::make<VelkTransactionDeviceChallenge>(
            config_, challenge, std::move(stateHandle), std::move(headers), std::nullopt, storage_, crypto_, signals_,
            api_, logger_);
        Completions completions;
        transaction->verify(provideNoSignalsElseDefault, completions.callback());
        transaction.reset();
        completions.waitUntilReleased();
        EXPECT_EQ(completions.count(), 1u);
        const auto [result, error, enrollment] = completions.first();
        return {result, error};
    }

    // The exchanges with the verify endpoint since the test began.
    std::vector<Exchange> verifyExchanges() const { return exchangesFrom("/idp/authenticators/challenge/verify"); }
};

// Fields of a request that the HTTP layer writes by itself.
bool isTransportField(const std::string& name) {
    for (const char* own : {"Host", "User-Agent", "Accept", "Accept-Encoding", "Content-Length"}) {
        if (strcasecmp(name.c_str(), own) == 0) return true;
    }
    return false;
}

TEST_F(DeviceChallengeFakeOrgTest, WithoutStateHandleTheAnswerIsAPostOfMethodAndChallengeResponseOnly) {
    const auto [result, error] = answer(mint({{"userMediation", "NONE"}}), std::nullopt, std::nullopt);
    ASSERT_FALSE(error) << error->debugDescription();
    ASSERT_TRUE(result && result->response);
    EXPECT_EQ(result->response->statusCode, 200);

    const auto verification = lastVerification();
    EXPECT_TRUE(verification["ok"]) << verification.dump();
    EXPECT_EQ(verification["method"], "POST");
    EXPECT_EQ(verification["bodyMembers"], Json::array({"method", "challengeResponse"}));
    EXPECT_EQ(verification["enrollmentId"], kEnrollmentId);
    EXPECT_EQ(verification["claims"]["challengeResponseContext"]["userConsent"], "NONE");

    const auto exchanges = verifyExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(Json::parse(exchanges[0].body)["method"], "signed_nonce");
    // Without incoming headers the device sends only its content type beside what HTTP itself writes.
    std::vector<std::string> ownFields;
    for (const auto& [name, value] : exchanges[0].headers) {
        if (!isTransportField(name)) ownFields.push_back(name + ": " + value);
    }
    EXPECT_EQ(ownFields, (std::vector<std::string>{"Content-Type: application/json"}));
}

TEST_F(DeviceChallengeFakeOrgTest, WithAStateHandleTheAnswerIsAGetWhoseQueryIsTheAnswerThenTheHandle) {
    // The forwarded request's own framing fields come along; none of them may reach the org.
    const platform::HttpHeaders forwarded = {{"Origin", "https://app.example.test"},
                                             {"Host", "other.example.test"},
                                             {"Content-Length", "512"},
                                             {"Connection", "close"},
                                             {"Content-Type", "application/x-www-form-urlencoded"}};
    const auto challenge = mint({{"userMediation", "NONE"},
                                 {"verificationUri", org_->base() + "/idp/authenticators/challenge/verify?dropped=1"}});
    const auto [result, error] = answer(challenge, "sh-state-1", forwarded);
    ASSERT_FALSE(error) << error->debugDescription();

    const auto verification = lastVerification();
    EXPECT_TRUE(verification["ok"]) << verification.dump();
    EXPECT_EQ(verification["method"], "GET");
    ASSERT_EQ(verification["query"].size(), 2u);
    EXPECT_EQ(verification["query"][0][0], "challengeResponse");
    EXPECT_EQ(verification["query"][1], Json::array({"stateHandle", "sh-state-1"}));
    EXPECT_EQ(verification["claims"]["challengeResponseContext"]["originHeader"], "https://app.example.test");

    const auto exchanges = verifyExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].method, "GET");
    EXPECT_EQ(exchanges[0].body, "");
    EXPECT_EQ(exchanges[0].header("Host"), "127.0.0.1:" + std::to_string(org_->peer->port()));
    EXPECT_FALSE(exchanges[0].header("Content-Length"));
    EXPECT_NE(exchanges[0].header("Connection"), "close");
    EXPECT_EQ(exchanges[0].header("Origin"), "https://app.example.test");
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(DeviceChallengeFakeOrgTest, AChallengeTheOrgDidNotSignIsRefusedBeforeAnythingIsSent) {
    // The org's claims with a signature of nobody: validation against the org's key set fails.
    auto token = mint({{"userMediation", "NONE"}});
    token = token.substr(0, token.rfind('.') + 1) + "c2lnbmVkIGJ5IG5vYm9keQ";
    const auto [result, error] = answer(token, std::nullopt, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::securityError) << error->debugDescription();
    EXPECT_TRUE(verifyExchanges().empty());
}

}  // namespace
}  // namespace velk::sdk
