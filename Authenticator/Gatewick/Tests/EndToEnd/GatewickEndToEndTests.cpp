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

#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;
using namespace quarnel::testing;

constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr const char* kVerifyPath = "/idp/authenticators/challenge/verify";
// What the org's page answers a sign-in with, beside the challenge.
const std::pair<std::string, std::string> kDeviceChallenge{"WWW-Authenticate", R"(VelkDeviceJWT realm="Velk Device")"};

class GatewickEndToEndTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override { world_.get(); }

    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return world_->control(method, path, body);
    }
    Json mint(Json claims = Json::object()) { return world_->mint(std::move(claims)); }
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

    // Runs the client over the requests, gatewick seeing the environment's entries beside the test's own: its report
    // (answers, exit status, stray output).
    Json runGatewick(const Json& requests, bool closeEarly = false, std::vector<std::string> environment = {}) {
        const auto folder = world_->home.path();
        const auto requestsFile = folder / "requests.json";
        testsupport::writeTextFile(requestsFile, requests.dump());
        std::vector<std::string> arguments{
            VELK_PYTHON,           (quarnel::testsupport::testSourceFolder() / "gatewick_client.py").string(),
            GATEWICK_PATH,         kOrigin,
            requestsFile.string(), (folder / "gatewick.stderr").string()};
        if (closeEarly) arguments.push_back("--close-early");
        auto options =
            testsupport::CommandOptions(testsupport::ErrorOutput::inherit).timingOutAfter(std::chrono::seconds(180));
        options.environment = std::move(environment);
        const auto result = testsupport::runCommand(arguments, options);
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

    // One private home for the suite: gatewick reads the account from disk.
    static inline testsupport::SuiteResource<EnrolledHome> world_{[] { return std::make_unique<EnrolledHome>(); }};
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

// A browser starts the host for every connection: a request declined before its challenge is read loads neither the
// cryptography library nor the stores' (SQLite, libplist) while the host runs (the dynamic loader lists each library
// it loads on standard error).
TEST_F(GatewickEndToEndTest, ADeclineLoadsNoCryptographyOrStoreLibrary) {
    const Json requests = Json::array({request("bare", "/app/sso", {kDeviceChallenge})});
    const auto answers = byId(runGatewick(requests, false, {"LD_DEBUG=files"}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at("bare"), Json({{"id", "bare"}, {"answer", "decline"}})) << hostLog_;
    ASSERT_NE(hostLog_.find("file=libc.so.6"), std::string::npos) << "the loader's list:\n" << hostLog_;
    for (const char* library : {"libcrypto", "libsqlite3", "libplist"}) {
        EXPECT_EQ(hostLog_.find(library), std::string::npos) << library << " loaded:\n" << hostLog_;
    }
}

TEST_F(GatewickEndToEndTest, ARequestInFlightWhenTheInputEndsIsStillAnswered) {
    const auto minted = mint();
    const Json requests = Json::array(
        {request("last", "/app/sso", {kDeviceChallenge, {"challengeRequest", minted["token"].get<std::string>()}})});
    const auto answers = byId(runGatewick(requests, true));
    ASSERT_EQ(answers.size(), 1u);
    const auto& answer = answers.at("last");
    ASSERT_EQ(answer["answer"], "headers") << answer.dump() << hostLog_;
    EXPECT_TRUE(verify(answer["headers"]["challengeResponse"].get<std::string>())["ok"].get<bool>());
}

}  // namespace
}  // namespace quarnel
