// The sign-in road end to end: the fake org enrolls this device through the facade (real keys in a private
// keychain, a user-verification key among them), mints challenges with PyJWT under its own RSA key, and checks
// with PyJWT every answer that reaches it against the key the enrollment registered. Each challenge comes in as the
// raw request an application would hand over, goes through the factory to handle(), and is answered by a scripted
// application and fingerprint reader.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "Platform/Testing/RecordingAuthorizationRequest.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventFactory.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionCredential.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionRedirect.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Json = nlohmann::json;
using platform::RecordingAuthorizationRequest;

constexpr const char* kPageOrigin = "https://page.example.test";
constexpr const char* kVerifyPath = "/idp/authenticators/challenge/verify";

class BindingRoadTest : public FakeOrgFacadeTest {
protected:
    // A challenge the org minted with the claims set; the token may appear in the log as it arrives.
    Json mint(const Json& claims) {
        auto minted = control("POST", "/test/challenges", {{"claims", claims}});
        loggableChallenges_.push_back(minted["token"].get<std::string>());
        return minted;
    }

    // Runs the request through the factory and handle(); the error of the one completion.
    std::optional<DeviceAuthenticatorError> handled(const BindingRequest& request, ScriptedApplication& app) {
        auto event = VelkBindingEventFactory::makeEvent(request, facade_, logger_);
        if (!event) throw std::runtime_error("the request made no event");
        return std::get<0>(onlyOutcome<std::optional<DeviceAuthenticatorError>>(
            [&](auto done) { std::exchange(event, nullptr)->handle(app.onIdentityStep(), done); }));
    }

    Json verifications() { return control("GET", "/test/verifications", Json::object()); }

    std::vector<Exchange> verifyExchanges() {
        std::vector<Exchange> found;
        for (const auto& exchange : newExchanges()) {
            if (exchange.target.rfind(kVerifyPath, 0) == 0) found.push_back(exchange);
        }
        return found;
    }

    std::shared_ptr<RecordingAuthorizationRequest> authorizationRequest(
        const std::string& path, RecordingAuthorizationRequest::HeaderFields headers) {
        return std::make_shared<RecordingAuthorizationRequest>(*platform::Url::parse(org_->base() + path),
                                                               std::move(headers));
    }
};

TEST_F(BindingRoadTest, ALoopbackChallengeIsAnsweredWithTheUserVerificationKeyAndClearsTheServerError) {
    const auto enrollment = enroll(BiometricEnrollmentSettings{});

    // A refused answer first leaves its code on the enrollment.
    refuseNext("POST", kVerifyPath, 400, "E0000180");
    ScriptedApplication refusedApp;
    const auto refused =
        handled(LoopbackRequestHeaders(
                    {{"Origin", kPageOrigin}},
                    LoopbackParameters{mint(Json::object())["token"].get<std::string>(), std::nullopt}.encode()),
                refusedApp);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), DeviceAuthenticatorError::Kind::serverAPIError);
    ASSERT_TRUE(stored(enrollment->enrollmentId())->serverError());
    newExchanges();

    const auto checksBefore = verifications().size();
    const auto minted = mint({{"userVerification", "REQUIRED"}});
    // A login hint that names nobody here, so the application is asked for the account.
    const LoopbackRequestHeaders request(
        {{"origin", kPageOrigin}, {"Content-Type", "application/json"}},
        LoopbackParameters{minted["token"].get<std::string>(), "someone.else@example.test"}.encode());
    ASSERT_TRUE(VelkBindingEventFactory::isBindingRequest(request));
    ScriptedApplication app;
    const auto error = handled(request, app);

    ASSERT_FALSE(error) << error->debugDescription();
    EXPECT_EQ(app.steps(), (std::vector<std::string>{"account", "signals", "user verification"}));
    EXPECT_EQ(presence_->evaluations().size(), 1u) << "the fingerprint was asked for once";
    ASSERT_EQ(verifyExchanges().size(), 1u);
    const auto checks = verifications();
    ASSERT_EQ(checks.size(), checksBefore + 1) << "exactly one answer reached the org";
    const auto& check = checks.back();
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["method"], "POST");
    EXPECT_EQ(check["enrollmentId"], enrollment->enrollmentId());
    EXPECT_EQ(check["claims"]["nonce"], minted["claims"]["nonce"]);
    EXPECT_EQ(check["claims"]["tx"], minted["claims"]["transactionId"]);
    EXPECT_EQ(check["claims"]["aud"], org_->base());
    EXPECT_EQ(check["claims"]["iss"], enrollment->enrollmentId());
    EXPECT_EQ(check["claims"]["challengeResponseContext"]["originHeader"], kPageOrigin);
    EXPECT_EQ(check["claims"]["challengeResponseContext"]["userConsent"], "APPROVED_USER_VERIFICATION");
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), std::nullopt) << "the org's acceptance clears it";
}

TEST_F(BindingRoadTest, ACredentialRequestGetsTheSignedTokenAndNothingIsSentToTheOrg) {
    const auto enrollment = enroll();
    const auto minted = mint({{"userMediation", "REQUIRED"}});
    const auto request =
        authorizationRequest("/app/sso?from=app", {{"WWW-Authenticate", R"(VelkDeviceJWT realm="Velk Device")"},
                                                   {"challengeRequest", minted["token"].get<std::string>()},
                                                   {"Cookie", "sid=requester-cookie"}});
    ScriptedApplication app;
    const auto error = handled(request, app);

    ASSERT_FALSE(error) << error->debugDescription();
    EXPECT_EQ(app.steps(), (std::vector<std::string>{"signals", "consent"}));
    EXPECT_TRUE(verifyExchanges().empty()) << "the requester sends the answer, not the device";
    const auto answers = request->answers();
    ASSERT_EQ(answers.size(), 1u);
    const auto& headers = std::get<RecordingAuthorizationRequest::AuthorizationHeaders>(answers[0]).headers;
    ASSERT_EQ(headers.size(), 1u);
    ASSERT_EQ(headers[0].first, "challengeResponse");

    // The requester hands the token on to the org, which checks it with PyJWT.
    control("POST", kVerifyPath, {{"method", "signed_nonce"}, {"challengeResponse", headers[0].second}});
    const auto check = verifications().back();
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["enrollmentId"], enrollment->enrollmentId());
    EXPECT_EQ(check["claims"]["tx"], minted["claims"]["transactionId"]);
    // The request URL's scheme and host, without its port.
    EXPECT_EQ(check["claims"]["challengeResponseContext"]["originHeader"], "https://" + *orgURL().host());
    EXPECT_EQ(check["claims"]["challengeResponseContext"]["userConsent"], "APPROVED_CONSENT_PROMPT");
}

TEST_F(BindingRoadTest, ARedirectIsAnsweredWithTheStateHandleAndHandsOnTheOrgsAnswer) {
    const auto enrollment = enroll();
    const auto minted = mint({{"userMediation", "NONE"}});
    const std::string stateHandle = "sh-road-state";
    const auto request = authorizationRequest(
        "/app/sso?challengeRequest=" + minted["token"].get<std::string>() + "&stateHandle=" + stateHandle, {});
    ScriptedApplication app;
    const auto error = handled(request, app);

    ASSERT_FALSE(error) << error->debugDescription();
    const auto exchanges = verifyExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].method, "GET");
    const auto check = verifications().back();
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["enrollmentId"], enrollment->enrollmentId());
    ASSERT_EQ(check["query"].size(), 2u);
    EXPECT_EQ(check["query"][0][0], "challengeResponse");
    EXPECT_EQ(check["query"][1], Json::array({"stateHandle", stateHandle}));

    const auto answers = request->answers();
    ASSERT_EQ(answers.size(), 1u);
    const auto& handedOn = std::get<RecordingAuthorizationRequest::Response>(answers[0]);
    EXPECT_EQ(handedOn.response.statusCode, 200);
    ASSERT_TRUE(handedOn.httpBody);
    EXPECT_EQ(Json::parse(platform::stringFromBytes(*handedOn.httpBody)), Json({{"status", "SUCCESS"}}));
    for (const auto& entry : logger_->entries()) {
        EXPECT_EQ(entry.message.value_or("").find(stateHandle), std::string::npos) << *entry.message;
    }
}

}  // namespace
}  // namespace velk::sdk
