// How each event answers its requester and the application once the run has ended: a single-sign-on request gets
// exactly one answer, always before onCompletion, whatever the outcome; nothing secret reaches the log.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/Testing/RecordingAuthorizationRequest.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventFactory.h"
#include "VelkDeviceSDK/Tests/Binding/BindingTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using namespace testing;
using platform::RecordingAuthorizationRequest;
using quarnel::testsupport::CallRecorder;

// The log test derives the expected redaction text from this constant's length, 22 characters, so
// changing the value keeps that expectation in step.
constexpr const char* kSecretStateHandle = "sh-state-handle-secret";
constexpr const char* kVelkAuthenticate = R"(VelkDeviceJWT realm="Velk Device")";

// The requests of the four kinds.
enum class RequestKind { loopback, universalLink, redirect, credential };

// A run's ending, as the manager reports it.
struct Outcome {
    // Loopback, link and redirect rows end with a result. All three fields have defaults, so a row
    // names only the leading ones it needs, and a bare {} is a run that ended with neither result,
    // token nor error.
    std::shared_ptr<const HTTPURLResult> result = {};
    // Set by credential rows alone, which answer with a token in a header instead of the org's
    // HTTP response.
    std::optional<std::string> token = {};
    // Wins over the other two: rows that carry a result or token together with an error still
    // expect the failure to be reported.
    std::optional<DeviceAuthenticatorError> error = {};
};

// Passing nullopt leaves data unset, which is different from an empty body; answerLine then prints
// "no body", as the redirect row without a body expects.
std::shared_ptr<const HTTPURLResult> orgAnswer(std::optional<std::string> body) {
    auto result = std::make_shared<HTTPURLResult>();
    result->response = HTTPURLResult::Response{
        *platform::Url::parse("https://org.example.test/verify"), 200, {{"Content-Type", "application/json"}}};
    if (body) result->data = platform::bytesFromString(*body);
    return result;
}

// Has a body but no response, so it shows that data alone does not count as an answer: the rows
// using it expect the same error as a run with no result at all.
std::shared_ptr<const HTTPURLResult> answerWithoutResponse() {
    auto result = std::make_shared<HTTPURLResult>();
    result->data = platform::bytesFromString("{}");
    return result;
}

// One line per answer the requester got.
std::string answerLine(const RecordingAuthorizationRequest::Answer& answer) {
    // Flattens the variant to text so that a row can state its expectation as a plain string, such
    // as "headers challengeResponse=eyJ.answer.sig". Headers are joined in the container's order;
    // the rows expect a single header each, so none depends on that order.
    if (const auto* headers = std::get_if<RecordingAuthorizationRequest::AuthorizationHeaders>(&answer)) {
        std::string text = "headers";
        for (const auto& [name, value] : headers->headers) text += " " + name + "=" + value;
        return text;
    }
    if (const auto* response = std::get_if<RecordingAuthorizationRequest::Response>(&answer)) {
        return "response " + std::to_string(response->response.statusCode) + " " + response->response.url.string() +
               (response->httpBody ? " body " + platform::stringFromBytes(*response->httpBody) : " no body");
    }
    // Whatever is neither headers nor a response ends here, so a new alternative in the variant
    // would also read as "not handled" until it gets its own branch.
    return "not handled";
}

std::string errorLine(const std::optional<DeviceAuthenticatorError>& error) {
    if (!error) return "no error";
    // A security error wraps a more specific one, so its inner kind and message are printed too. A
    // credential run without a token gives "securityError jwtError Received empty challenge
    // response JWT for authorization request."
    if (const auto* security = error->securityErrorValue()) {
        return std::string("securityError ") + toString(security->kind()) + " " + security->message();
    }
    return std::string(toString(error->kind())) + " " + error->errorDescription();
}

class BindingAnswerTest : public ::testing::Test {
protected:
    struct Answered {
        std::vector<std::string> answers;         // what the requester got, in order
        std::size_t answersBeforeCompletion = 0;  // how many of them had come when onCompletion ran
        std::string completion;                   // what onCompletion reported
        // Null for loopback and link runs, which have no recording request; for those, answers
        // stays empty and answersBeforeCompletion stays 0.
        std::shared_ptr<RecordingAuthorizationRequest> request;
    };

    // Builds the event of the kind through the factory, ends its run with the outcome, and reports what happened.
    Answered run(RequestKind kind, const Outcome& outcome) {
        // All three are assigned on every run, even when empty, because the rows of a test share
        // one manager and a value left from the previous row would change the next one's ending.
        manager_->postedResult = outcome.result;
        manager_->token = outcome.token;
        manager_->error = outcome.error;

        // Kept beside raw with its concrete type, so the recorded answers can still be read after
        // the event has taken the request.
        std::shared_ptr<RecordingAuthorizationRequest> request;
        // Starting value for the loopback kind, which therefore has no branch below; the other
        // kinds overwrite it.
        BindingRequest raw =
            LoopbackRequestHeaders({{"Origin", "https://page.example.test"}}, R"({"challengeRequest":"C"})");
        if (kind == RequestKind::universalLink) {
            raw = std::make_shared<const platform::UserActivity>(
                platform::Url::parse("https://login.example.test/link?challengeRequest=C"));
        } else if (kind == RequestKind::redirect) {
            // The state handle in the query and the cookie in the headers are planted for the log
            // test, which searches every entry for them.
            request = std::make_shared<RecordingAuthorizationRequest>(
                *platform::Url::parse(std::string("https://login.example.test/sso?challengeRequest=C&stateHandle=") +
                                      kSecretStateHandle),
                RecordingAuthorizationRequest::HeaderFields{{"Cookie", "sid=cookie-secret"}});
            raw = request;
        } else if (kind == RequestKind::credential) {
            // Here the challenge travels in a header and the URL has no query. The bearer token
            // and the cookie are again planted for the log test.
            request = std::make_shared<RecordingAuthorizationRequest>(
                *platform::Url::parse("https://login.example.test/sso"),
                RecordingAuthorizationRequest::HeaderFields{{"WWW-Authenticate", kVelkAuthenticate},
                                                            {"challengeRequest", "C"},
                                                            {"Authorization", "Bearer access-secret"},
                                                            {"Cookie", "sid=cookie-secret"}});
            raw = request;
        }
        auto event = VelkBindingEventFactory::makeEvent(raw, facade_, logger_);
        // Throws because gtest's fatal assertions need a function returning void, and this one
        // returns a value. The exception fails the test before the null event is used.
        if (!event) throw std::runtime_error("no event");

        // Shared with the callback, which may run on another thread, hence a counter that is both
        // atomic and owned by each side.
        auto answersAtCompletion = std::make_shared<std::atomic<std::size_t>>(0);
        CallRecorder<std::optional<DeviceAuthenticatorError>> completions;
        event->handle([](std::shared_ptr<RemediationStep>) {},
                      [request, answersAtCompletion,
                       done = completions.callback()](std::optional<DeviceAuthenticatorError> error) {
                          // The count is stored before done reports the completion. In the
                          // opposite order the waiting test thread could go on and load the
                          // counter while it was still 0.
                          if (request) answersAtCompletion->store(request->answers().size());
                          done(std::move(error));
                      });
        event.reset();  // the run keeps the event alive until its completion
        const auto [error] = completions.first();
        // Counting only after this wait, and not straight after the first call, gives a wrongly
        // repeated completion the chance to show up in the count.
        completions.waitUntilReleased();
        EXPECT_EQ(completions.count(), 1u);

        Answered answered{{}, answersAtCompletion->load(), errorLine(error), request};
        if (request) {
            // Read after the run is over, so an answer that came later than onCompletion is listed
            // here but missing from answersBeforeCompletion, and the two sizes differ.
            for (const auto& answer : request->answers()) answered.answers.push_back(answerLine(answer));
        }
        return answered;
    }

    quarnel::testsupport::SystemLogRecorder systemLog_;  // where refused answers are reported
    // Members are initialised in declaration order: the manager takes the logger and the facade
    // takes the manager, so these three must keep their order.
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<ScriptedChallengeManager> manager_ = std::make_shared<ScriptedChallengeManager>(logger_);
    std::shared_ptr<ScriptedFacade> facade_ = std::make_shared<ScriptedFacade>(manager_, true);
};

TEST_F(BindingAnswerTest, EveryOutcomeGetsOneAnswerBeforeTheApplicationHearsOfIt) {
    const std::string emptyResponse = "internalError Received empty http response for authorization request.";
    // Without a kind prefix, unlike the text above, because it is used twice: as the message
    // header the requester gets and inside the error the application hears.
    const std::string emptyToken = "Received empty challenge response JWT for authorization request.";
    const std::string orgResponse = "response 200 https://org.example.test/verify";
    struct Row {
        const char* name;
        RequestKind kind;
        Outcome outcome;
        // Empty for loopback and link rows, where there is no recording request to collect answers
        // from.
        std::vector<std::string> answers;  // what the requester gets
        std::string completion;            // what the application hears
    };
    const auto failure = DeviceAuthenticatorError::genericError("Signal collection failed");
    const auto silentFailure = DeviceAuthenticatorError::internalError("");
    // Each kind is run through success, a missing result or token, and failure. A failed redirect
    // is given back as not handled, while a failed credential request is still answered, with the
    // reason in authenticatorMessage.
    const std::vector<Row> rows = {
        {"loopback success", RequestKind::loopback, {orgAnswer("{}")}, {}, "no error"},
        {"loopback without a result", RequestKind::loopback, {}, {}, emptyResponse},
        {"loopback result without a response", RequestKind::loopback, {answerWithoutResponse()}, {}, emptyResponse},
        {"loopback failure",
         RequestKind::loopback,
         {orgAnswer("{}"), {}, failure},
         {},
         "genericError Signal collection failed"},
        {"link success", RequestKind::universalLink, {orgAnswer("{}")}, {}, "no error"},
        {"link without a result", RequestKind::universalLink, {}, {}, emptyResponse},
        {"link failure", RequestKind::universalLink, {{}, {}, failure}, {}, "genericError Signal collection failed"},
        {"redirect success",
         RequestKind::redirect,
         {orgAnswer(R"({"status":"SUCCESS"})")},
         {orgResponse + R"( body {"status":"SUCCESS"})"},
         "no error"},
        {"redirect success without a body",
         RequestKind::redirect,
         {orgAnswer(std::nullopt)},
         {orgResponse + " no body"},
         "no error"},
        {"redirect without a result", RequestKind::redirect, {}, {"not handled"}, emptyResponse},
        {"redirect result without a response",
         RequestKind::redirect,
         {answerWithoutResponse()},
         {"not handled"},
         emptyResponse},
        {"redirect failure",
         RequestKind::redirect,
         {orgAnswer("{}"), {}, failure},
         {"not handled"},
         "genericError Signal collection failed"},
        {"credential success",
         RequestKind::credential,
         {nullptr, "eyJ.answer.sig"},
         {"headers challengeResponse=eyJ.answer.sig"},
         "no error"},
        {"credential success with an empty token",
         RequestKind::credential,
         {nullptr, ""},
         {"headers challengeResponse="},
         "no error"},
        {"credential without a token",
         RequestKind::credential,
         {},
         {"headers authenticatorMessage=" + emptyToken},
         "securityError jwtError " + emptyToken},
        {"credential failure",
         RequestKind::credential,
         {nullptr, "eyJ.ignored.sig", failure},
         {"headers authenticatorMessage=Signal collection failed"},
         "genericError Signal collection failed"},
        {"credential failure without a description",
         RequestKind::credential,
         {nullptr, std::nullopt, silentFailure},
         {"headers authenticatorMessage=Unknown Error"},
         "internalError "},
    };
    for (const auto& row : rows) {
        // Names the row in any failure message; the checks below are non-fatal, so one bad row
        // does not hide the others.
        SCOPED_TRACE(row.name);
        const auto answered = run(row.kind, row.outcome);
        EXPECT_EQ(answered.answers, row.answers);
        // With one expected answer, a count of 0 here means the application was told first.
        EXPECT_EQ(answered.answersBeforeCompletion, row.answers.size()) << "the requester is answered first";
        EXPECT_EQ(answered.completion, row.completion);
        if (answered.request) {
            // This call is itself an attempt to answer again. It must return false and leave the
            // count at 1, and it comes after the comparisons above, which use answers copied
            // earlier.
            EXPECT_FALSE(answered.request->doNotHandle()) << "a second answer is refused";
            EXPECT_EQ(answered.request->answers().size(), 1u);
        }
    }
}

TEST_F(BindingAnswerTest, TheLogShowsNoStateHandleCookieOrCredential) {
    // The three runs write to the same logger, so the search below covers the redirect, the
    // credential success and the credential failure together.
    run(RequestKind::redirect, {orgAnswer("{}")});
    run(RequestKind::credential, {nullptr, "eyJ.answer.sig"});
    run(RequestKind::credential, {nullptr, std::nullopt, DeviceAuthenticatorError::genericError("failed")});

    // Shows that the state handle did reach the logging code and was replaced by its length, so
    // its absence below is not just a log that never mentioned it.
    EXPECT_TRUE(logger_->contains(
        velk::logger::VelkLoggerLogLevel::info, "Starting redirect extension",
        "challengeRequest C, state: <REDACTED> (len: " + std::to_string(std::string(kSecretStateHandle).size()) + ")"));
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::info, "Redirect extension finished"));
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::info, "SSOExtensionCredentialBinding",
                                  "Credential extension finished"));
    for (const auto& entry : logger_->entries()) {
        const std::string text = entry.eventName + " " + entry.message.value_or("");
        // The last three are fragments of literals written in run() and in the runs above. If one
        // changes there, change it here too, or the search passes without looking for the real
        // value.
        for (const char* secret : {kSecretStateHandle, "cookie-secret", "access-secret", "eyJ.answer.sig"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace velk::sdk
