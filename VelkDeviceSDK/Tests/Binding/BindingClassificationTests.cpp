// Which raw requests are sign-in challenges, which event each becomes, and what that event hands to the manager.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Testing/RecordingAuthorizationRequest.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventFactory.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionCredential.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionRedirect.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventUniversalLink.h"
#include "VelkDeviceSDK/Tests/Binding/BindingTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using namespace testing;
using quarnel::testsupport::CallRecorder;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Serves as the expected column of the table and as the result of kindOf. The value none stands
// for a request that yields no event.
enum class EventKind { none, loopback, credential, redirect, universalLink };

// Failure messages print these words, so a mismatch reads "loopback" against "redirect" instead of
// two enumerator numbers.
const char* kindName(EventKind kind) {
    switch (kind) {
        case EventKind::none:
            return "none";
        case EventKind::loopback:
            return "loopback";
        case EventKind::credential:
            return "credential";
        case EventKind::redirect:
            return "redirect";
        case EventKind::universalLink:
            return "universal link";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check for it can warn when a new kind lacks its case.
    return "?";
}

// Probes the concrete class by dynamic casts and the first match wins, so a class derived from
// another one tested here would have to come before its base. A new event class needs its own
// line, or it is reported as none.
EventKind kindOf(const std::shared_ptr<VelkBindingEvent>& event) {
    if (!event) return EventKind::none;
    if (std::dynamic_pointer_cast<VelkBindingEventLoopback>(event)) return EventKind::loopback;
    if (std::dynamic_pointer_cast<VelkBindingEventSSOExtensionCredential>(event)) return EventKind::credential;
    if (std::dynamic_pointer_cast<VelkBindingEventSSOExtensionRedirect>(event)) return EventKind::redirect;
    if (std::dynamic_pointer_cast<VelkBindingEventUniversalLink>(event)) return EventKind::universalLink;
    return EventKind::none;
}

// Throws on text that does not parse, so a mistyped address in a row stops the test instead of
// passing for a request that was rightly refused.
platform::Url requestUrl(const std::string& text) {
    const auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::runtime_error("not a URL: " + text);
    return *parsed;
}

BindingRequest authorization(const std::string& address, Fields headers) {
    return std::make_shared<platform::RecordingAuthorizationRequest>(requestUrl(address), std::move(headers));
}
// Without an address the activity carries no web page URL, which is a different case from a URL
// that has no query.
BindingRequest link(std::optional<std::string> address) {
    return std::make_shared<const platform::UserActivity>(address ? std::optional(requestUrl(*address)) : std::nullopt);
}
// The body stays raw text rather than built JSON, so rows can pass malformed JSON, an empty body
// or the stray byte \xff.
BindingRequest loopback(Fields headers, std::string body) {
    return LoopbackRequestHeaders(headers, std::move(body));
}

// Scheme and quoted realm are what the refusing rows alter one at a time. The error parameter is
// not needed: a row below omits it and still expects a credential event.
constexpr const char* kDeviceBindingAuthenticate = R"(VelkDeviceJWT realm="Velk Device", error="device_binding")";

// GoogleTest builds a new fixture for each test, so hand-overs and log entries start empty. The
// members depend on each other in declaration order: the manager takes the logger, and the facade
// takes the manager.
class BindingClassificationTest : public ::testing::Test {
protected:
    // The event's hand-over to the manager, once its run has ended.
    HandOver handOver(const std::shared_ptr<VelkBindingEvent>& event) {
        CallRecorder<std::optional<DeviceAuthenticatorError>> completions;
        // The identity step closure can be empty because the scripted manager ignores it and goes
        // straight to the completion. That completion is queued on the global queue, so it has to
        // be waited for before the result is read.
        event->handle([](std::shared_ptr<RemediationStep>) {}, completions.callback());
        completions.first();
        completions.waitUntilReleased();
        // The manager records a hand-over before it queues the completion, so the entry is present
        // by now. The last one belongs to this event as long as events are run one after another.
        return manager_->handOvers().back();
    }

    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // The outcome fields stay unset in this suite, so a run completes with no result, no token and
    // no error. Only what was handed over matters here.
    std::shared_ptr<ScriptedChallengeManager> manager_ = std::make_shared<ScriptedChallengeManager>(logger_);
    std::shared_ptr<ScriptedFacade> facade_ = std::make_shared<ScriptedFacade>(manager_, true);
};

TEST_F(BindingClassificationTest, EachRequestBecomesItsEventWithTheValuesItCarries) {
    struct Row {
        const char* name;
        BindingRequest request;
        EventKind kind;
        // What the event hands over (unused for EventKind::none).
        std::string challengeRequest = {};
        // Set for the redirect alone. Leaving it empty in the link row proves that the link's
        // "stateHandle=ignored" goes nowhere.
        std::optional<std::string> stateHandle = {};
        // No value means that the event hands over no headers object at all, as for universal
        // links. An empty list would be a different expectation.
        std::optional<Fields> headers = {};
        // Expected only from loopback bodies and links. The redirect row carries login_hint=x and
        // still expects none.
        std::optional<std::string> loginHint = {};
    };
    // Shared by the credential row and the redirect row. In the latter these fields alone would
    // make a credential with "C-header", so getting "C.url" from the query shows that the redirect
    // is tried first.
    const Fields credentialFields = {{"WWW-Authenticate", kDeviceBindingAuthenticate},
                                     {"challengerequest", "C-header"},
                                     {"Cookie", "sid=cookie-secret"}};
    const std::vector<Row> rows = {
        // Loopback: the page's Origin in any case, both values trimmed; the body decides the rest.
        {"loopback, origin in lower case",
         loopback({{"origin", " https://page.example.test \r\n"},
                   {"Content-Type", "  application/json; charset=utf-8 \n"},
                   {"Cookie", "sid=cookie-secret"}},
                  R"({"challengeRequest":"C-loop","loginHint":"ann","other":1})"),
         EventKind::loopback, "C-loop", std::nullopt,
         Fields{{"Origin", "https://page.example.test"}, {"Content-Type", "application/json; charset=utf-8"}}, "ann"},
        {"loopback without Content-Type, empty Origin", loopback({{"ORIGIN", ""}}, R"({"challengeRequest":"C-loop"})"),
         EventKind::loopback, "C-loop", std::nullopt, Fields{{"Origin", ""}, {"Content-Type", "application/json"}},
         std::nullopt},
        {"loopback, null login hint", loopback({{"Origin", "o"}}, R"({"challengeRequest":"C","loginHint":null})"),
         EventKind::loopback, "C", std::nullopt, Fields{{"Origin", "o"}, {"Content-Type", "application/json"}},
         std::nullopt},
        {"loopback without Origin", loopback({{"Content-Type", "application/json"}}, R"({"challengeRequest":"C"})"),
         EventKind::none},
        {"loopback body with only a login hint", loopback({{"Origin", "o"}}, R"({"loginHint":"ann"})"),
         EventKind::none},
        {"loopback body that is no JSON", loopback({{"Origin", "o"}}, "challengeRequest=C"), EventKind::none},
        {"loopback with an empty body", loopback({{"Origin", "o"}}, ""), EventKind::none},
        {"loopback login hint of another kind",
         loopback({{"Origin", "o"}}, R"({"challengeRequest":"C","loginHint":7})"), EventKind::none},
        {"loopback challenge of another kind", loopback({{"Origin", "o"}}, R"({"challengeRequest":["C"]})"),
         EventKind::none},
        {"loopback body that is not UTF-8", loopback({{"Origin", "o"}}, "{\"challengeRequest\":\"C\xff\"}"),
         EventKind::none},
        // Credential: realm and scheme in any case, the challenge header's name too. Its handed headers keep
        // every field but the one named exactly "challengeRequest", with Origin the URL's scheme and host.
        {"credential", authorization("https://login.example.test:8443/app/sso?x=1", credentialFields),
         EventKind::credential, "C-header", std::nullopt,
         Fields{{"WWW-Authenticate", kDeviceBindingAuthenticate},
                {"challengerequest", "C-header"},
                {"Cookie", "sid=cookie-secret"},
                {"Origin", "https://login.example.test"}},
         std::nullopt},
        {"credential, realm and scheme in other cases",
         authorization("https://login.example.test/sso", {{"www-authenticate", R"(velkdevicejwt REALM="velk DEVICE")"},
                                                          {"Origin", "https://elsewhere.example.test"},
                                                          {"challengeRequest", "C-exact"}}),
         EventKind::credential, "C-exact", std::nullopt,
         Fields{{"www-authenticate", R"(velkdevicejwt REALM="velk DEVICE")"}, {"Origin", "https://login.example.test"}},
         std::nullopt},
        {"credential from a URL without a host",
         authorization("file:///sso", {{"WWW-Authenticate", kDeviceBindingAuthenticate}, {"challengeRequest", "C"}}),
         EventKind::credential, "C", std::nullopt, Fields{{"WWW-Authenticate", kDeviceBindingAuthenticate}},
         std::nullopt},
        {"realm not quoted",
         authorization("https://login.example.test/sso",
                       {{"WWW-Authenticate", "VelkDeviceJWT realm=Velk Device"}, {"challengeRequest", "C"}}),
         EventKind::none},
        {"realm without the scheme",
         authorization("https://login.example.test/sso",
                       {{"WWW-Authenticate", R"(Bearer realm="Velk Device")"}, {"challengeRequest", "C"}}),
         EventKind::none},
        {"credential with an empty challenge header",
         authorization("https://login.example.test/sso",
                       {{"WWW-Authenticate", kDeviceBindingAuthenticate}, {"challengeRequest", ""}}),
         EventKind::none},
        // Redirect: both query values, ahead of the credential test; its headers go on as they came.
        {"redirect before credential",
         authorization("https://login.example.test/sso?stateHandle=sh%2B1&challengeRequest=C%252Eurl&login_hint=x",
                       credentialFields),
         EventKind::redirect, "C.url", "sh+1", credentialFields, std::nullopt},
        {"redirect with an empty state handle",
         authorization("https://login.example.test/sso?challengeRequest=C&stateHandle=", {}), EventKind::none},
        {"redirect without a challenge", authorization("https://login.example.test/sso?stateHandle=sh", {}),
         EventKind::none},
        // Universal link: the first "challengeRequest" wins; its "stateHandle" is ignored.
        {"link with a repeated challenge",
         link("https://login.example.test/link?challengeRequest=C-first&challengeRequest=C-second"
              "&login_hint=ann%2540example.test&stateHandle=ignored"),
         EventKind::universalLink, "C-first", std::nullopt, std::nullopt, "ann@example.test"},
        {"link with an empty challenge", link("https://login.example.test/link?challengeRequest=&login_hint=a"),
         EventKind::none},
        {"activity without a web page", link(std::nullopt), EventKind::none},
        {"link without a query", link("https://login.example.test/link"), EventKind::none},
        {"null authorization request", std::shared_ptr<platform::AuthorizationRequest>(), EventKind::none},
    };

    // Holds the same manager but returns null for it and reports itself as not initialized, so any
    // difference in the outcome comes from the set-up state alone.
    const auto uninitialized = std::make_shared<ScriptedFacade>(manager_, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Takes no facade, so it judges the request alone. A true answer therefore does not
        // promise an event, as the next check shows for the same row.
        EXPECT_EQ(VelkBindingEventFactory::isBindingRequest(row.request), row.kind != EventKind::none);
        EXPECT_EQ(VelkBindingEventFactory::makeEvent(row.request, uninitialized, logger_), nullptr)
            << "no event without a set-up facade";
        const auto event = VelkBindingEventFactory::makeEvent(row.request, facade_, logger_);
        // An assertion, because the values of a wrong kind would not be worth comparing; it ends
        // the whole table at that row. Making one side a std::string compares the text, not two
        // pointers.
        ASSERT_EQ(kindName(kindOf(event)), std::string(kindName(row.kind)));
        if (!event) continue;

        const auto handed = handOver(event);
        // The manager sets this flag in the overload that returns a token, so it tells which of
        // the two overloads the event called.
        EXPECT_EQ(handed.returnsToken, row.kind == EventKind::credential);
        EXPECT_EQ(handed.challengeRequest, row.challengeRequest);
        EXPECT_EQ(handed.stateHandle, row.stateHandle);
        EXPECT_EQ(handed.loginHint, row.loginHint);
        // Must hold before the fields are read, since the next step dereferences the optional.
        ASSERT_EQ(handed.httpHeaders.has_value(), row.headers.has_value());
        if (row.headers) {
            // Order counts as well as names and values: an added Origin is expected after the
            // fields that came with a credential request.
            EXPECT_EQ(handed.httpHeaders->fields(), *row.headers);
        }
    }
}

// Python's output serves as the reference instead of expectations written by hand. Both sides read
// the same table, and results are paired by index.
TEST_F(BindingClassificationTest, TheLinksSecondDecodingAgreesWithPython) {
    const auto table = nlohmann::json::parse(quarnel::testsupport::readTestData("second-decode-table.json"));
    const auto python = quarnel::testsupport::runCommand(
        {VELK_PYTHON, quarnel::testsupport::testDataPath("second_decode_reference.py").string(),
         quarnel::testsupport::testDataPath("second-decode-table.json").string()});
    // Checked before parsing, so a script that fails shows its own output rather than a JSON
    // error.
    ASSERT_TRUE(python.succeeded()) << python.output;
    const auto expected = nlohmann::json::parse(python.output);
    // Equal sizes keep each index pointing at the same value on both sides.
    ASSERT_EQ(expected.size(), table["values"].size());

    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto raw = table["values"][index].get<std::string>();
        SCOPED_TRACE(raw);
        // The raw value goes into the query unescaped, so table entries must already be fit for a
        // URL. The cast gives null both for no event and for an event of another kind.
        const auto event = std::dynamic_pointer_cast<VelkBindingEventUniversalLink>(VelkBindingEventFactory::makeEvent(
            link("https://login.example.test/link?challengeRequest=" + raw), facade_, logger_));
        // A JSON null from the script marks a value that cannot be decoded, and then no link event
        // may be made.
        if (expected[index].is_null()) {
            EXPECT_EQ(event, nullptr) << "a value that does not decode is no challenge";
        } else {
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->challengeRequest(), expected[index].get<std::string>());
        }
    }
}

// Calls make directly, past the factory. The request has a challenge but no WWW-Authenticate
// header, which is enough for a refusal.
TEST_F(BindingClassificationTest, ARefusedCredentialRequestLogsTheHeaderNamesOnly) {
    const auto request = authorization(
        "https://login.example.test/sso",
        {{"Cookie", "sid=cookie-secret"}, {"Authorization", "Bearer access-secret"}, {"challengeRequest", "C"}});
    // The variant must hold exactly this base pointer type, otherwise std::get throws. The
    // reference stays valid as long as the request lives.
    const auto& authorizationRequest = std::get<std::shared_ptr<platform::AuthorizationRequest>>(request);
    EXPECT_EQ(VelkBindingEventSSOExtensionCredential::make(authorizationRequest, facade_, logger_), nullptr);
    // The same request with a facade that is not set up must give the second message, so the
    // set-up check does not depend on a challenge having been extracted.
    EXPECT_EQ(VelkBindingEventSSOExtensionCredential::make(authorizationRequest,
                                                           std::make_shared<ScriptedFacade>(manager_, false), logger_),
              nullptr);

    // Names appear in the order in which the request listed them, without their values.
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::error, "SSOExtensionCredentialBinding",
                                  "Can't extract challenge request - [Cookie, Authorization, challengeRequest]"));
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::error, "SSOExtensionCredentialBinding",
                                  "Can't handle request. Device SDK is not initialized"));
    // Both confidential header values contain "secret", so one search over all entries covers
    // them. The message is dereferenced only when the check fails, and then it exists, because the
    // empty fallback cannot contain the word.
    for (const auto& entry : logger_->entries()) {
        EXPECT_EQ(entry.message.value_or("").find("secret"), std::string::npos) << *entry.message;
    }
}

}  // namespace
}  // namespace velk::sdk
