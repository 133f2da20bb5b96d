/*
 * Checks how the server API base class judges a finished HTTP result, what it logs about it, and
 * which Authorization header value each kind of token gives. A small subclass supplies a recording
 * logger and nothing else that works, and the results are built in memory, so no request is sent.
 * One form of validateResult returns its outcome and is run over a table of statuses. The other
 * hands the outcome to a completion and is checked through the completion's arguments and the
 * entries left in the recorder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Platform/HttpTypes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIToken.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;
using Kind = DeviceAuthenticatorError::Kind;

// The shared requests and the validation need nothing of an implementation but its client and logger.
class MinimalServerAPI : public ServerAPIProtocol {
public:
    // The test keeps its own pointer to the same recorder and reads from it what the base class
    // wrote through logger().
    explicit MinimalServerAPI(std::shared_ptr<RecordingLogger> logger) : logger_(std::move(logger)) {}

    // No client is needed because validateResult is given a result that is already there.
    std::shared_ptr<HTTPClientProtocol> client() const override { return nullptr; }
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const override { return logger_; }
    // The three request overrides drop their completion without calling it, so a test that waited
    // for one of them would wait forever.
    void downloadAuthenticatorMetadata(const platform::Url&, const std::string&, const std::optional<std::string>&,
                                       const ServerAPIToken&, AuthenticatorMetadataCompletion) override {}
    void enrollAuthenticatorRequest(const platform::Url&, const AuthenticatorMetaDataModel&,
                                    const std::optional<DeviceSignalsModel>&,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                    const std::vector<EnrollingFactor>&, const ServerAPIToken&,
                                    EnrollmentSummaryCompletion) override {}
    void updateAuthenticatorRequest(const platform::Url&, const std::string&, const AuthenticatorMetaDataModel&,
                                    const std::optional<DeviceSignalsModel>&,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                    const std::vector<EnrollingFactor>&, const ServerAPIToken&,
                                    EnrollmentSummaryCompletion) override {}

private:
    std::shared_ptr<RecordingLogger> logger_;
};

// The query carries the marker handle-secret, which the logging test searches for. Without it that
// search would find nothing whatever was logged. The parsed URL is dereferenced unchecked, so the
// text has to stay a valid URL.
const platform::Url kVerifyURL =
    *platform::Url::parse("https://org.example.com/idp/authenticators/challenge/verify?stateHandle=handle-secret");

// An argument that is nullopt leaves its member unset. An absent body therefore differs from an
// empty one: nullopt gives no data at all, "" gives data of zero bytes.
std::shared_ptr<const HTTPURLResult> resultWith(std::optional<std::int64_t> status, std::optional<std::string> body,
                                                std::shared_ptr<const platform::Error> error = nullptr) {
    HTTPURLResult result;
    if (status) result.response = HTTPURLResult::Response{kVerifyURL, *status, {}};
    if (body) result.data = platform::bytesFromString(*body);
    result.error = std::move(error);
    return std::make_shared<const HTTPURLResult>(std::move(result));
}

// The whole status table, including answers no transport hands over as final (199), and results the
// transport makes (an error beside a response, no response at all).
TEST(ServerAPIValidationTest, StatusTable) {
    const auto timedOut = platform::url_error::make(platform::url_error::kTimedOut);
    // A row without an error must succeed. A row without a modelCode must carry no decoded error
    // model, which is looked at for serverAPIError rows only.
    struct Row {
        const char* name;
        std::shared_ptr<const HTTPURLResult> result;
        std::optional<Kind> error;
        std::optional<std::string> modelCode;
    };
    // The rows at the edges fix success as 200 to 299: 199 and 300 fail, 200 and 299 pass. A
    // successful body is not decoded, so "not json" passes. A transport error wins over a 200
    // beside it. In the 410 row the errorCode is readable, but the one malformed cause costs the
    // whole model.
    const Row rows[] = {
        {"199", resultWith(199, std::nullopt), Kind::serverAPIError, std::nullopt},
        {"200", resultWith(200, "not json"), std::nullopt, std::nullopt},
        {"204 without body", resultWith(204, std::nullopt), std::nullopt, std::nullopt},
        {"299", resultWith(299, ""), std::nullopt, std::nullopt},
        {"300", resultWith(300, ""), Kind::serverAPIError, std::nullopt},
        {"401 with error body", resultWith(401, R"({"errorCode":"E0000011","errorSummary":"Invalid token provided"})"),
         Kind::serverAPIError, "E0000011"},
        {"401 with body that is not JSON", resultWith(401, "<html>"), Kind::serverAPIError, std::nullopt},
        {"410 with a cause of the wrong kind", resultWith(410, R"({"errorCode":"E0000154","errorCauses":[{"a":1}]})"),
         Kind::serverAPIError, std::nullopt},
        {"500 without body", resultWith(500, std::nullopt), Kind::serverAPIError, std::nullopt},
        {"transport error beside a response", resultWith(200, "{}", std::make_shared<const platform::Error>(timedOut)),
         Kind::networkError, std::nullopt},
        {"no response", resultWith(std::nullopt, std::nullopt), Kind::internalError, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto logger = std::make_shared<RecordingLogger>();
        auto api = std::make_shared<MinimalServerAPI>(logger);
        const auto outcome = api->validateResult(row.result, kVerifyURL);
        // This has to stop the test on a mismatch, because error() is read below and a success has
        // none.
        ASSERT_EQ(outcome.isFailure(), row.error.has_value());
        if (!row.error) continue;
        const auto& error = outcome.error();
        EXPECT_EQ(error.kind(), *row.error);
        if (error.kind() == Kind::serverAPIError) {
            // Compares pointers: the error must hand back the very result that was validated.
            EXPECT_EQ(error.result(), row.result);
            ASSERT_EQ(error.errorModel().has_value(), row.modelCode.has_value());
            if (row.modelCode) {
                EXPECT_EQ(error.errorModel()->errorCode->rawValue(), *row.modelCode);
            }
        }
        if (error.kind() == Kind::internalError) {
            EXPECT_EQ(error.message(), "Unable to parse the HTTPURLResponse from the Result type.");
        }
    }
}

// Logging of a failed validation: the status as a warning, then the error twice (validation, then the
// completion step); a success logs the status at info. The URL never shows its query.
TEST(ServerAPIValidationTest, LogsStatusAndErrorsWithoutTheQuery) {
    auto logger = std::make_shared<RecordingLogger>();
    auto api = std::make_shared<MinimalServerAPI>(logger);
    // Shared by both validations below. It reads 1 and then 2 right after each call, with no wait,
    // so the completion runs exactly once and before validateResult returns.
    int calls = 0;
    api->validateResult(
        resultWith(500, "{}"), kVerifyURL,
        [&](std::shared_ptr<const HTTPURLResult> result, std::optional<DeviceAuthenticatorError> error) {
            ++calls;
            EXPECT_NE(result, nullptr);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), Kind::serverAPIError);
        });
    EXPECT_EQ(calls, 1);
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, VelkLoggerLogLevel::warning);
    EXPECT_EQ(entries[0].eventName, "CODE");
    EXPECT_EQ(entries[0].message,
              "CODE: 500, for request at URL: https://org.example.com/idp/authenticators/challenge/verify");
    EXPECT_EQ(entries[0].funcName, "validateResult(_:for:)");
    EXPECT_EQ(entries[1].eventName, "API error");
    EXPECT_EQ(entries[2].eventName, "API error");
    EXPECT_EQ(entries[2].funcName, "validateResult(_:for:andCall:)");
    // Covers the two error entries as well, whose messages are not compared above.
    for (const auto& entry : entries) EXPECT_EQ(entry.message->find("handle-secret"), std::string::npos);

    // Emptied so that the count of 1 below belongs to the success alone.
    logger->clear();
    api->validateResult(resultWith(204, std::nullopt), kVerifyURL,
                        [&](std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError> error) {
                            ++calls;
                            EXPECT_FALSE(error.has_value());
                        });
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(logger->count(), 1u);
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::info, "CODE", std::string("CODE: 204, ")));
}

// Each kind puts its own scheme word and one space before the token. With no token the value is
// still "Basic " with its trailing space, so the absence shows in token() and not in an empty
// header value.
TEST(ServerAPITokenTest, AuthorizationValues) {
    EXPECT_EQ(ServerAPIToken::authenticationToken("t1").authorizationHeaderValue(), "TKWS t1");
    EXPECT_EQ(ServerAPIToken::accessToken("t2").authorizationHeaderValue(), "Bearer t2");
    EXPECT_EQ(ServerAPIToken::activationToken("t3").authorizationHeaderValue(), "VTDT t3");
    EXPECT_EQ(ServerAPIToken::none().authorizationHeaderValue(), "Basic ");
    EXPECT_FALSE(ServerAPIToken::none().token().has_value());
}

}  // namespace
}  // namespace velk::sdk
