// Gatewick as a browser starts it: a Python native-messaging client runs the built gatewick in a private home
// that holds an account enrolled at the fake org through the enrollment manager. The org mints the challenges
// with PyJWT and checks the signed answers with PyJWT against the key the enrollment registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;
using namespace quarnel::testing;
using velk::sdk::testing::FakeOrg;

constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr const char* kVerifyPath = "/idp/authenticators/challenge/verify";
// What the org's page answers a sign-in with, beside the challenge.
const std::pair<std::string, std::string> kDeviceChallenge{"WWW-Authenticate", R"(VelkDeviceJWT realm="Velk Device")"};

// One private home for the suite, with the fake org and an account enrolled there: the keychain, the defaults and
// the records gatewick reads are the ones on disk.
struct EnrolledHome {
    testsupport::PrivateXdgHome home;
    std::unique_ptr<FakeOrg> org;
    std::string orgId;
    std::string enrollmentId;

    static std::unique_ptr<EnrolledHome> make() {
        auto made = std::make_unique<EnrolledHome>();
        made->org = FakeOrg::start(velk::sdk::testing::kFakeOrgConfig);
        made->enroll();
        return made;
    }

    void enroll() {
        auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
        auto orgs = std::make_shared<OrgStorageManager>();
        auto users = std::make_shared<UserDataStorageManager>();
        auto devicesSDK = std::make_shared<DevicesSDkWrapper>(orgs);
        if (const auto failed = devicesSDK->initializeSDK(logger)) throw std::runtime_error(failed->debugDescription());
        auto manager = std::make_shared<EnrollmentManager>(nullptr, nullptr, devicesSDK, std::make_shared<ScriptedOidc>(),
                                                           std::make_shared<ScriptedLogo>(),
                                                           std::make_shared<ScriptedMetadata>(), orgs, users);
        const auto url = *platform::Url::parse(org->base());
        const EnrollmentParameters parameters{
            url,   url, false, tinyPng(), velk::sdk::testing::kAccessToken, UserInfo{"Ada", "ada@example.test", "", "00u-user"},
            false, "00u-user", velk::sdk::UserVerificationPolicySetting::Kind::preferred, std::nullopt};
        testsupport::CallRecorder<std::shared_ptr<VelkAccount>, std::optional<EnrollmentError>> calls;
        auto done = calls.callback();
        manager->enroll(
            parameters, [done](std::shared_ptr<VelkAccount> account) { done(std::move(account), std::nullopt); },
            [done](EnrollmentError error) { done(nullptr, error); });
        done = nullptr;
        auto [account, error] = calls.first();
        if (!account) throw std::runtime_error("enrollment failed: " + (error ? error->reason() : std::string("?")));
        orgId = account->orgId();
        enrollmentId = devicesSDK->enrollment("00u-user")->enrollmentId();
    }
};

class GatewickEndToEndTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override {
        world_.get();
        session_ = platform::HttpSession::create();
    }

    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return velk::sdk::testing::controlFakeOrg(*session_, *world_->org, method, path, body);
    }
    // A challenge for this application, minted and signed by the org.
    Json mint(Json claims = Json::object()) {
        claims["aud"] = platform::AppMetadata::publicClientIdentifier();
        return control("POST", "/test/challenges", {{"claims", claims}});
    }
    // A token that is not the org's: header and signature are placeholders, the payload is the given JSON text.
    static std::string unsignedToken(const std::string& payload) {
        return "eyJhbGciOiJSUzI1NiJ9." + platform::encoding::base64UrlEncode(platform::bytesFromString(payload)) +
               ".c2ln";
    }
    Json request(const std::string& id, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
        Json fields = Json::array();
        for (const auto& [name, value] : headers) fields.push_back(Json::array({name, value}));
        return {{"id", id}, {"url", world_->org->base() + path}, {"headers", fields}, {"operation", ""}};
    }

    // Runs the client over the requests: its report (answers, exit status, stray output).
    Json runGatewick(const Json& requests, bool closeEarly = false) {
        const auto folder = world_->home.path();
        const auto requestsFile = folder / "requests.json";
        testsupport::writeTextFile(requestsFile, requests.dump());
        std::vector<std::string> arguments{VELK_PYTHON, std::string(VELK_TEST_DIR) + "/gatewick_client.py", GATEWICK_PATH,
                                           kOrigin, requestsFile.string(), (folder / "gatewick.stderr").string()};
        if (closeEarly) arguments.push_back("--close-early");
        const auto result = testsupport::runCommand(
            arguments, testsupport::CommandOptions(testsupport::ErrorOutput::inherit)
                           .timingOutAfter(std::chrono::seconds(180)));
        if (!result.succeeded()) throw std::runtime_error("client failed: " + result.output);
        auto report = Json::parse(result.output);
        hostLog_ = testsupport::readTextFile(folder / "gatewick.stderr");
        EXPECT_EQ(report["stray"], "") << "nothing on standard output outside frames";
        EXPECT_EQ(report["exit"], 0);
        return report;
    }

    static std::map<std::string, Json> byId(const Json& report) {
        std::map<std::string, Json> answers;
        for (const auto& answer : report["answers"]) {
            EXPECT_FALSE(answers.contains(answer["id"].get<std::string>())) << "one answer per request";
            answers[answer["id"].get<std::string>()] = answer;
        }
        return answers;
    }

    // The org's verdict on a challenge response handed on as the requester would.
    Json verify(const std::string& challengeResponse) {
        control("POST", kVerifyPath, {{"method", "signed_nonce"}, {"challengeResponse", challengeResponse}});
        return control("GET", "/test/verifications").back();
    }

    static inline testsupport::SuiteResource<EnrolledHome> world_{[] { return EnrolledHome::make(); }};
    std::shared_ptr<platform::HttpSession> session_;
    std::string hostLog_;  // gatewick's standard error (its log lines), shown when an answer is wrong
};

TEST_F(GatewickEndToEndTest, OneStreamGetsASignedAnswerAnHttpResponseAndADeclineForEachBadRequest) {
    const auto credential = mint();
    const auto redirect = mint({{"userMediation", "NONE"}});
    const auto tokenOf = [](const Json& minted) { return minted["token"].get<std::string>(); };
    const auto orgPayload = [&](const std::string& tail) {
        return R"({"orgId":")" + world_->orgId + R"(",)" + tail + "}";
    };
    const auto token = tokenOf(mint());
    Json requests = Json::array({
        request("credential", "/app/sso", {kDeviceChallenge, {"ChallengeRequest", tokenOf(credential)}}),
        // The handler reads the token from the header; the SDK makes a redirect of the URL's two values.
        request("redirect", "/app/sso?challengeRequest=" + tokenOf(redirect) + "&stateHandle=sh-e2e",
                {{"challengeRequest", tokenOf(redirect)}}),
        request("no dot", "/app/sso", {{"challengeRequest", "abc"}}),
        request("length 1 mod 4", "/app/sso", {{"challengeRequest", "h.abcde.s"}}),
        request("orgId a number", "/app/sso", {{"challengeRequest", unsignedToken(R"({"orgId":7,"iss":"x"})")}}),
        request("an array", "/app/sso", {{"challengeRequest", unsignedToken(R"([{"orgId":"o","iss":"x"}])")}}),
        request("another issuer", "/app/sso",
                {{"challengeRequest", unsignedToken(orgPayload(R"("iss":"https://other.example.test")"))}}),
        request("no header", "/app/sso", {{"Accept", "*/*"}}),
    });
    // Plain HTTP: the same org's address with the scheme it must not have.
    auto plain = request("http URL", "/app/sso", {kDeviceChallenge, {"challengeRequest", token}});
    plain["url"] = "http" + world_->org->base().substr(5) + "/app/sso";
    requests.push_back(plain);

    const auto answers = byId(runGatewick(requests));
    ASSERT_EQ(answers.size(), requests.size());

    const auto& headers = answers.at("credential");
    ASSERT_EQ(headers["answer"], "headers") << headers.dump() << hostLog_;
    const auto check = verify(headers["headers"]["challengeResponse"].get<std::string>());
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["enrollmentId"], world_->enrollmentId);
    EXPECT_EQ(check["claims"]["tx"], credential["claims"]["transactionId"]);

    const auto& response = answers.at("redirect");
    ASSERT_EQ(response["answer"], "httpResponse") << response.dump() << hostLog_;
    EXPECT_EQ(response["status"], 200);
    const auto body = platform::encoding::base64Decode(response["body"].get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ(Json::parse(platform::stringFromBytes(*body)), Json({{"status", "SUCCESS"}}));

    for (const char* declined :
         {"no dot", "length 1 mod 4", "orgId a number", "an array", "another issuer", "no header", "http URL"}) {
        EXPECT_EQ(answers.at(declined), Json({{"id", declined}, {"answer", "decline"}})) << declined;
    }
}

TEST_F(GatewickEndToEndTest, ARequestInFlightWhenTheInputEndsIsStillAnswered) {
    const auto minted = mint();
    const Json requests = Json::array({request("last", "/app/sso", {kDeviceChallenge, {"challengeRequest", minted["token"].get<std::string>()}})});
    const auto answers = byId(runGatewick(requests, true));
    ASSERT_EQ(answers.size(), 1u);
    const auto& answer = answers.at("last");
    ASSERT_EQ(answer["answer"], "headers") << answer.dump() << hostLog_;
    EXPECT_TRUE(verify(answer["headers"]["challengeResponse"].get<std::string>())["ok"].get<bool>());
}

}  // namespace
}  // namespace quarnel
