#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/Network/ApplicationUserAgent.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Tests/Network/NetworkTestSupport.h"
#include "Authenticator/Tests/Support/FakeOrgDocuments.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {
namespace {

using quarnel::testing::awaitResult;
using quarnel::testing::FakeOrgDocuments;
using velk::logger::VelkLoggerLogLevel;
using Lines = std::vector<std::pair<VelkLoggerLogLevel, std::string>>;

TEST(APILoggerTest, logsStatusDiagnosticHeadersAndTheOrgsErrorBody) {
    using Fields = velk::sdk::HTTPURLResult::HeaderFields;
    const Fields rateLimits = {{"X-Rate-Limit-Remaining", "99"},
                               {"Content-Type", "application/json"},
                               {"x-rate-limit-LIMIT", "100"},
                               {"X-Velk-Request-Id", "req-1"}};
    const std::string errorBody = R"({"errorCode": "E0000007", "errorSummary": "Not found", "errorLink": "E0000007"})";
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::int64_t> status;
        std::optional<Fields> headers;
        std::optional<std::string> body;
        bool velkRequest;
        Lines expected;
    };
    const std::string prefix = "Request URL: https://org.example.test/.well-known/doc Response Code: ";
    const std::vector<Case> cases = {
        {"listed headers in any case",
         "https://org.example.test/.well-known/doc",
         200,
         rateLimits,
         "{}",
         true,
         {{VelkLoggerLogLevel::info,
           prefix + "200 Debug Headers: { X-Rate-Limit-Remaining:99 x-rate-limit-LIMIT:100 X-Velk-Request-Id:req-1}"}}},
        {"the request id only for the client's own requests",
         "https://org.example.test/.well-known/doc",
         200,
         rateLimits,
         "{}",
         false,
         {{VelkLoggerLogLevel::info,
           prefix + "200 Debug Headers: { X-Rate-Limit-Remaining:99 x-rate-limit-LIMIT:100}"}}},
        {"none of the listed headers",
         "https://org.example.test/.well-known/doc",
         200,
         Fields{{"Content-Type", "application/json"}},
         "{}",
         true,
         {{VelkLoggerLogLevel::info, prefix + "200 Debug Headers: {}"}}},
        {"no header map",
         "https://org.example.test/.well-known/doc",
         200,
         std::nullopt,
         "{}",
         true,
         {{VelkLoggerLogLevel::info, prefix + "200"}}},
        {"404 with the org's error body",
         "https://org.example.test/.well-known/doc",
         404,
         Fields{},
         errorBody,
         true,
         {{VelkLoggerLogLevel::info, prefix + "404 Debug Headers: {} Error Response: {Error Code: E0000007, Error Id: "
                                              "empty, Error Summary: Not found}"}}},
        {"500 not JSON",
         "https://org.example.test/.well-known/doc",
         500,
         Fields{},
         "<html>oops</html>",
         true,
         {{VelkLoggerLogLevel::error, "Error trying to parse error response"},
          {VelkLoggerLogLevel::info, prefix + "500 Debug Headers: {}"}}},
        {"500 empty",
         "https://org.example.test/.well-known/doc",
         500,
         Fields{},
         "",
         true,
         {{VelkLoggerLogLevel::error, "Error trying to parse error response"},
          {VelkLoggerLogLevel::info, prefix + "500 Debug Headers: {}"}}},
        {"500 with a number for the code",
         "https://org.example.test/.well-known/doc",
         500,
         Fields{},
         R"({"errorCode": 7})",
         true,
         {{VelkLoggerLogLevel::error, "Error trying to parse error response"},
          {VelkLoggerLogLevel::info, prefix + "500 Debug Headers: {}"}}},
        {"503 without a body",
         "https://org.example.test/.well-known/doc",
         503,
         Fields{},
         std::nullopt,
         true,
         {{VelkLoggerLogLevel::error, "Error response body is empty"},
          {VelkLoggerLogLevel::info, prefix + "503 Debug Headers: {}"}}},
        {"399",
         "https://org.example.test/.well-known/doc",
         399,
         Fields{},
         errorBody,
         true,
         {{VelkLoggerLogLevel::info, prefix + "399 Debug Headers: {}"}}},
        {"600",
         "https://org.example.test/.well-known/doc",
         600,
         Fields{},
         "not json",
         true,
         {{VelkLoggerLogLevel::info, prefix + "600 Debug Headers: {}"}}},
        {"query and user information left out",
         "https://user:secret@org.example.test:8443/idp/authenticators/challenge/"
         "verify?challengeResponse=eyJ&stateHandle=s",
         200,
         std::nullopt,
         std::nullopt,
         true,
         {{VelkLoggerLogLevel::info,
           "Request URL: https://org.example.test:8443/idp/authenticators/challenge/verify Response Code: 200"}}},
        {"no status", "https://org.example.test/.well-known/doc", std::nullopt, Fields{}, errorBody, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
        std::optional<platform::Bytes> body;
        if (c.body) body = platform::bytesFromString(*c.body);
        APILogger(logger).logResponse(platform::Url::parse(c.url), c.status, c.headers, body, c.velkRequest);
        EXPECT_EQ(quarnel::testing::lines(*logger), c.expected);
        for (const auto& entry : logger->entries()) EXPECT_EQ(entry.eventName, "API");
    }
    auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
    APILogger(logger).logResponse(std::nullopt, 500, std::nullopt, std::nullopt, true);
    EXPECT_EQ(logger->count(), 0u);
}

// The application's client against the fake org, with a private home for the installation's trace identifier.
class HttpClientTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { org_.reset(); }
    void SetUp() override { org_.get(); }

    std::shared_ptr<VelkHttpClientWrapper> client(std::string userAgent = "QuarnelTests/1.0") {
        // A session made now trusts the fake org's authority.
        return std::make_shared<VelkHttpClientWrapper>(platform::HttpSession::create(), logger_, std::move(userAgent));
    }

    HttpResult send(VelkHttpClientWrapper& client, const std::string& url,
                    const nlohmann::ordered_json& body = nlohmann::ordered_json::object()) {
        return awaitResult<HttpResult>([&](HttpResultCompletion completion) {
            client.send(*platform::Url::parse(url), velk::sdk::VelkHTTPMethod::get, body, {}, std::move(completion));
        });
    }

    static inline quarnel::testsupport::SuiteResource<FakeOrgDocuments> org_{
        [] { return std::make_unique<FakeOrgDocuments>(); }};
    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
};

TEST_F(HttpClientTest, answersEveryStatusOnceOffTheCallersThreadAndLogsIt) {
    quarnel::testsupport::CallRecorder<HttpResult> recorder;
    const auto url = org_->base() + "/test/status/404?body=json";
    {
        auto sender = client();
        sender->send(*platform::Url::parse(url), velk::sdk::VelkHTTPMethod::get, nlohmann::ordered_json::object(), {},
                     recorder.callback());
    }
    const auto [result] = recorder.first();
    EXPECT_NE(recorder.firstThread(), std::this_thread::get_id());
    recorder.waitUntilReleased();
    EXPECT_EQ(recorder.count(), 1u);
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value().statusCode(), 404);
    EXPECT_EQ(platform::stringFromBytes(*result.value().body()),
              R"({"errorCode": "E0000011", "errorSummary": "Invalid token provided"})");
    EXPECT_EQ(quarnel::testing::lines(*logger_),
              (Lines{{VelkLoggerLogLevel::info,
                      "Request URL: " + org_->base() +
                          "/test/status/404 Response Code: 404 Debug Headers: {} Error Response: {Error Code: "
                          "E0000011, Error Id: empty, Error Summary: Invalid token provided}"}}));
}

TEST_F(HttpClientTest, sendsTheApplicationsUserAgentEndingWithTheTraceIdentifier) {
    auto sender = client(applicationUserAgent());
    ASSERT_TRUE(send(*sender, org_->base() + "/test/status/204?body=empty").isSuccess());
    const auto records = org_->org().records();
    ASSERT_FALSE(records.empty());
    const auto userAgent = records.back().header("User-Agent");
    ASSERT_TRUE(userAgent);
    // The text is the process's, made with the trace identifier of the home it was first asked for in.
    EXPECT_EQ(*userAgent, applicationUserAgent());
    EXPECT_TRUE(std::regex_search(*userAgent, std::regex(" Mac OS X \\(traceId: [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\)$")))
        << *userAgent;
    EXPECT_NE(userAgent->find("VelkDeviceSDK/0.0.1"), std::string::npos) << *userAgent;
}

TEST_F(HttpClientTest, theDeviceSDKsClientAnswersOnThreadsOfItsOwnOffTheSharedPool) {
    // The device SDK goes on where an answer arrives, and may wait on the system bus there.
    bool onSharedPool = true;
    std::string queue;
    const auto result = awaitResult<HttpResult>([&](HttpResultCompletion completion) {
        VelkHttpClientWrapper::shared()->send(
            *platform::Url::parse("http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort())),
            velk::sdk::VelkHTTPMethod::get, nlohmann::ordered_json::object(), {},
            [&, completion = std::move(completion)](HttpResult answer) {
                onSharedPool = platform::detail::onSharedPoolThread();
                queue = platform::detail::currentQueueLabel();
                completion(std::move(answer));
            });
    });
    EXPECT_TRUE(result.isFailure());
    EXPECT_FALSE(onSharedPool);
    EXPECT_EQ(queue, "com.velk.sdk.http.delivery");
}

TEST_F(HttpClientTest, failsWithoutAResponseAndLogsNothing) {
    auto sender = client();
    struct Case {
        std::string name;
        std::function<HttpResult()> run;
    };
    const std::vector<Case> cases = {
        {"no server",
         [&] { return send(*sender, "https://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort())); }},
        {"a body over 1 MiB",
         [&] {
             org_->setSizedDocument(quarnel::testing::kOrganizationDocumentPath, 200, 2 * 1024 * 1024);
             return send(*sender, org_->base() + quarnel::testing::kOrganizationDocumentPath);
         }},
        {"a body that cannot be written",
         [&] {
             return send(*sender, org_->base(), nlohmann::ordered_json{{"x", std::nan("")}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.run();
        ASSERT_TRUE(result.isFailure());
        EXPECT_EQ(result.error().domain(), HttpError::kDomain);
        EXPECT_EQ(result.error().code(), static_cast<std::int64_t>(HttpError::Code::UNKNOWN));
    }
    EXPECT_EQ(logger_->count(), 0u);
}

TEST_F(HttpClientTest, readsABodyOfExactly1MiB) {
    auto sender = client();
    org_->setSizedDocument(quarnel::testing::kOrganizationDocumentPath, 200, VelkHttpClientWrapper::kMaximumBodySize);
    const auto result = send(*sender, org_->base() + quarnel::testing::kOrganizationDocumentPath);
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value().body()->size(), VelkHttpClientWrapper::kMaximumBodySize);
}

}  // namespace
}  // namespace quarnel
