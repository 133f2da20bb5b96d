// The authentication manager: one usage event and one outcome per sign-in on every road, the signal plug-ins,
// challenge links and the issuer check.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Tests/Authentication/AuthenticationTestSupport.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "Platform/Testing/RecordingAuthorizationRequest.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using quarnel::testsupport::CallRecorder;
using velk::logger::VelkLoggerLogLevel;
using velk::sdk::DeviceAuthenticatorError;

// Passed to the loopback road twice, once decoded into parameters and once as the raw body. Its
// challenge is the same string the link road passes directly, so both roads carry the same
// request.
constexpr const char* kLoopbackBody = R"({"challengeRequest":"eyJ.challenge.sig","loginHint":"jane"})";

// Ends the run with the outcome the test set, on the global queue as the SDK does.
class ScriptedEvent : public velk::sdk::VelkBindingEvent {
public:
    // An empty error makes the run succeed, and a set one makes it fail with that error. The base
    // gets two null arguments, so the override below must work from error_ alone.
    explicit ScriptedEvent(std::optional<DeviceAuthenticatorError> error)
        : VelkBindingEvent(nullptr, nullptr), error_(std::move(error)) {}

    // Ignores the identity step closure, so a scripted single sign-on run raises no steps and goes
    // straight to its outcome.
    void handle(IdentityStepClosure, CompletionClosure onCompletion) override {
        // The block takes its own copy of the error and owns the completion. It never touches the
        // event, which may be gone by the time the queue gets to it.
        platform::DispatchQueue::global()->async(
            [error = error_, onCompletion = std::move(onCompletion)] { onCompletion(error); });
    }

private:
    std::optional<DeviceAuthenticatorError> error_;
};

// The success result for the loopback and link roads: a 200 answer with a JSON content type. The
// single sign-on road does not need it, since its ScriptedEvent reports success by an empty error.
std::shared_ptr<const velk::sdk::HTTPURLResult> orgAnswered() {
    auto result = std::make_shared<velk::sdk::HTTPURLResult>();
    result->response = velk::sdk::HTTPURLResult::Response{
        *platform::Url::parse("https://org.example.com/verify"), 200, {{"Content-Type", "application/json"}}};
    return result;
}

// The two arguments reach two different refusals. With false the request is turned down as no
// binding request; with true and a null event it passes that check and fails when the event is
// made. The maker hands out the same event instance on each call.
BindingEventMaker eventMaker(bool isBindingRequest, std::shared_ptr<velk::sdk::VelkBindingEvent> event) {
    return BindingEventMaker{
        .isBindingRequest = [isBindingRequest](const auto&) { return isBindingRequest; },
        .makeEvent = [event](const auto&, auto, auto) { return event; },
    };
}

// Selects the manager entry point that run() calls: handleLoopbackChallenge, handleAuthentication
// with a challenge string, or handleAuthentication with an authorization request.
enum class Road { loopback, link, sso };

// What the caller heard, and how many usage events had been sent when it did.
struct Heard {
    bool succeeded = false;
    // Filled by failures on the loopback and link roads when they carry an error. It stays empty
    // for single sign-on, whose failure callback takes no arguments.
    std::optional<std::string> error;
    // Message and status come from the loopback failure callback alone; elsewhere they keep "" and
    // 0.
    std::string message;
    int status = 0;
    // Counted inside the callback, so it pins the order: 1 means the usage event went out before
    // the caller was told, 0 means the caller was told first.
    std::size_t eventsBefore = 0;
};

// The defaults describe a request that gets past the checks on each road, so a table row changes
// just the one thing it is about.
struct Request {
    HeaderMap loopbackHeaders = {{"Origin", "https://org.example.com"}};
    // The query is there for the refused http row: its expected log line ends at /sso, which
    // proves that the state value is kept out of the log.
    std::string ssoURL = "https://org.example.com/sso?state=s3cr3t";
    BindingEventMaker ssoEvents = eventMaker(true, std::make_shared<ScriptedEvent>(std::nullopt));
};

// The caller's context names an org and no scenario of its own.
std::shared_ptr<Context> baseContext() {
    // With a null scenario here, the "authentication" scenario expected in the usage event has to
    // come from the manager, while the org id has to come from this context.
    return std::make_shared<Context>(nullptr, makeOrg("00o-base", "base.com"), std::nullopt);
}

// Runs one request on the road and waits until the manager has let go of the caller's callbacks.
Heard run(Road road, const IntakeFixture& fixture, const Request& request) {
    CallRecorder<Heard> heard;
    auto record = heard.callback();
    // The callbacks hold the metrics object itself instead of a reference to the fixture, and read
    // it at the moment they are called.
    const auto metrics = fixture.metrics;
    const auto manager = fixture.manager();
    {
        // This closure holds a copy of record, so it lives in an inner block: it must be destroyed
        // before the wait for release below, or the test would be waiting for its own copy.
        auto succeeded = [record, metrics] { record(Heard{true, std::nullopt, "", 0, metrics->events().size()}); };
        switch (road) {
            case Road::loopback:
                manager->handleLoopbackChallenge(
                    *velk::sdk::LoopbackParameters::decode(kLoopbackBody), kLoopbackBody, request.loopbackHeaders,
                    baseContext(), succeeded,
                    [record, metrics](std::optional<DeviceAuthenticatorError> error, std::string message,
                                      HTTPStatusCode status) {
                        // The loopback failure is the only one with three arguments. The error may
                        // be missing, as for a request without an Origin, where the caller gets
                        // just "Cannot handle request" and 401.
                        record(Heard{false, error ? std::optional(error->errorDescription()) : std::nullopt, message,
                                     static_cast<int>(status), metrics->events().size()});
                    },
                    {});
                break;
            case Road::link:
                manager->handleAuthentication(
                    std::string("eyJ.challenge.sig"), std::nullopt, std::optional<std::string>("jane"), baseContext(),
                    succeeded,
                    [record, metrics](DeviceAuthenticatorError error) {
                        record(Heard{false, error.errorDescription(), "", 0, metrics->events().size()});
                    },
                    {});
                break;
            case Road::sso:
                manager->handleAuthentication(
                    std::make_shared<platform::RecordingAuthorizationRequest>(
                        *platform::Url::parse(request.ssoURL), platform::AuthorizationRequest::HeaderFields{}),
                    request.ssoEvents, baseContext(), {}, succeeded, [record, metrics] {
                        record(Heard{false, std::nullopt, "", 0, metrics->events().size()});
                    });
                break;
        }
    }
    // Drops the last copy held by this function. Without it waitUntilReleased() would still see a
    // live callback after the manager had let go of its own.
    record = nullptr;
    heard.first();
    // The count is read only after the release. Once no copy of the callback is left, no second
    // call can arrive late, so a count of one is final.
    heard.waitUntilReleased();
    EXPECT_EQ(heard.count(), 1u) << "the caller hears the outcome exactly once";
    return std::get<0>(heard.first());
}

TEST(AuthenticationManagerTest, EveryOutcomeSendsOneUsageEventAndTellsTheCaller) {
    const auto failed = DeviceAuthenticatorError::internalError("Org said no");
    // Used in two ways: alone it is the failure reason in the usage event, and with the URL
    // appended directly, without a space, it is the error log line.
    const std::string notHttps = "Ignore sso extension request since it wasn't https";
    struct Row {
        const char* name;
        Road road;
        // Runs before run() asks the fixture for a manager, so changes to the challenges, the
        // configuration or the SDK state are in place when the manager is made.
        std::function<void(IntakeFixture&, Request&)> setUp;
        Heard expected;
        // Decides the expected event too: with a reason it is "authenticationFailure" of type
        // "error", without one "authenticationSuccess" of type "info".
        std::optional<std::string> reason;  // none: success
        const char* bindingType;
        const char* logEvent;
        // The exact error entries, in order, logged under logEvent. An empty list is a claim as
        // well: the two "Cannot handle binding request" rows expect a usage event but no error
        // entry.
        std::vector<std::string> errorLog;
    };
    const std::vector<Row> rows = {
        {"loopback answered",
         Road::loopback,
         [](auto& f, auto&) { f.challenges->postedResult = orgAnswered(); },
         {true, std::nullopt, "", 0, 1},
         std::nullopt,
         "Loopback",
         "Loopback",
         {}},
        {"loopback request without an Origin",
         Road::loopback,
         [](auto&, auto& r) { r.loopbackHeaders = {{"Content-Type", "application/json"}}; },
         {false, std::nullopt, "Cannot handle request", 401, 1},
         "Cannot handle binding request",
         "Loopback",
         "Loopback",
         {}},
        {"loopback without a set-up SDK",
         Road::loopback,
         [](auto& f, auto&) { f.sdkInitialized = false; },
         {false, std::nullopt, "Failed to create binding event", 400, 1},
         "Failed to create binding event",
         "Loopback",
         "Loopback",
         {"Failed to create binding event"}},
        {"loopback transaction fails",
         Road::loopback,
         [&](auto& f, auto&) { f.challenges->error = failed; },
         {false, "Org said no", "Error handling binding event Org said no", 400, 1},
         "Org said no",
         "Loopback",
         "Loopback",
         {"Org said no"}},
        {"link answered",
         Road::link,
         [](auto& f, auto&) { f.challenges->postedResult = orgAnswered(); },
         {true, std::nullopt, "", 0, 1},
         std::nullopt,
         "CUS",
         "Handle CUS",
         {}},
        {"link transaction fails",
         Road::link,
         [&](auto& f, auto&) { f.challenges->error = failed; },
         {false, "Org said no", "", 0, 1},
         "Org said no",
         "CUS",
         "Handle CUS",
         {"Org said no"}},
        {"link without a set-up SDK",
         Road::link,
         [](auto& f, auto&) {
             f.sdkInitialized = false;
             // A plug-in configuration gives the manager something to install, which adds a second
             // error line, ahead of the refusal, saying the plug-ins are not set up. The loopback
             // row without an SDK has no such configuration and expects one line.
             f.config->pluginConfigs = {platform::bytesFromString("{}")};
         },
         {false, "SDK is not initialized", "", 0, 1},
         "SDK is not initialized",
         "CUS",
         "Handle CUS",
         {"SDK is not initialized, signal plugins are not set up", "SDK is not initialized"}},
        {"single sign-on answered",
         Road::sso,
         [](auto&, auto&) {},
         {true, std::nullopt, "", 0, 1},
         std::nullopt,
         "SSO",
         "Handle SSO",
         {}},
        {"single sign-on over http",
         Road::sso,
         [](auto&, auto& r) { r.ssoURL = "http://org.example.com/sso?state=s3cr3t"; },
         {false, std::nullopt, "", 0, 1},
         notHttps,
         "SSO",
         "Handle SSO",
         {notHttps + "http://org.example.com/sso"}},
        {"single sign-on with HTTPS in capitals",
         Road::sso,
         [](auto&, auto& r) { r.ssoURL = "HTTPS://org.example.com/sso"; },
         {false, std::nullopt, "", 0, 1},
         notHttps,
         "SSO",
         "Handle SSO",
         {notHttps + "https://org.example.com/sso"}},
        {"single sign-on that is no challenge",
         Road::sso,
         [](auto&, auto& r) { r.ssoEvents = eventMaker(false, nullptr); },
         {false, std::nullopt, "", 0, 1},
         "Cannot handle binding request",
         "SSO",
         "Handle SSO",
         {}},
        {"single sign-on without an event",
         Road::sso,
         [](auto&, auto& r) { r.ssoEvents = eventMaker(true, nullptr); },
         {false, std::nullopt, "", 0, 1},
         "Failed to create binding event",
         "SSO",
         "Handle SSO",
         {"Failed to create binding event"}},
        {"single sign-on transaction fails",
         Road::sso,
         [&](auto&, auto& r) { r.ssoEvents = eventMaker(true, std::make_shared<ScriptedEvent>(failed)); },
         {false, std::nullopt, "", 0, 0},
         "Org said no",
         "SSO",
         "Handle SSO",
         {"Org said no"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row keeps events and log entries from adding up, which the
        // exact comparisons below rely on.
        IntakeFixture fixture;
        Request request;
        row.setUp(fixture, request);
        const auto heard = run(row.road, fixture, request);

        EXPECT_EQ(heard.succeeded, row.expected.succeeded);
        EXPECT_EQ(heard.error, row.expected.error);
        EXPECT_EQ(heard.message, row.expected.message);
        EXPECT_EQ(heard.status, row.expected.status);
        EXPECT_EQ(heard.eventsBefore, row.expected.eventsBefore) << "when the caller hears it";

        const auto events = fixture.metrics->events();
        // An assertion rather than an expectation, because events[0] is read below. A wrong count
        // ends the whole test, and the remaining rows do not run.
        ASSERT_EQ(events.size(), 1u);
        EventProperties properties{{"bindingType", row.bindingType}};
        if (row.reason) properties["authenticationFailureReason"] = *row.reason;
        EXPECT_EQ(events[0].name, row.reason ? "authenticationFailure" : "authenticationSuccess");
        EXPECT_EQ(events[0].type, row.reason ? "error" : "info");
        // Compares the whole map, so a success event that carried a failure reason would fail
        // here, as would any extra property.
        EXPECT_EQ(events[0].properties, properties);
        EXPECT_EQ(events[0].contextProperties.at("scenario"), "authentication");
        EXPECT_EQ(events[0].contextProperties.at("orgId"), "00o-base") << "the caller's org is kept";

        EXPECT_EQ(fixture.logged(VelkLoggerLogLevel::error, row.logEvent), row.errorLog);
    }
}

TEST(AuthenticationManagerTest, EveryRoadInstallsTheManagedSignalPlugins) {
    for (const auto road : {Road::loopback, Road::link, Road::sso}) {
        IntakeFixture fixture;
        fixture.challenges->postedResult = orgAnswered();
        // The configured location does not exist, so the test asks only that a plug-in factory is
        // installed, not that a plug-in can be read.
        fixture.config->pluginConfigs = {platform::bytesFromString(
            R"({"name":"edr","description":"d","type":"FILE","location":"/nonexistent/edr","format":"JSON"})")};
        // Without this check the one after the run would prove nothing, since a factory could have
        // been there from the start.
        ASSERT_EQ(fixture.challenges->signalsManager()->signalPluginFactory(), nullptr);
        run(road, fixture, Request{});
        EXPECT_NE(fixture.challenges->signalsManager()->signalPluginFactory(), nullptr)
            << "road " << static_cast<int>(road);
    }
}

// Raises one message step before the run ends as scripted.
class ChallengeWithAMessage : public velk::sdk::testing::ScriptedChallengeManager {
public:
    using ScriptedChallengeManager::ScriptedChallengeManager;
    using ScriptedChallengeManager::verifyDeviceChallenge;

    void verifyDeviceChallenge(const std::string& request, std::optional<std::string> stateHandle,
                               std::optional<platform::HttpHeaders> httpHeaders, std::optional<std::string> loginHint,
                               IdentityStepClosure onIdentityStep, PostingCompletion onCompletion) override {
        // The step is raised synchronously, before the base class is asked to finish the run, so
        // it reaches the caller ahead of the outcome.
        onIdentityStep(std::make_shared<velk::sdk::RemediationStepMessage>(
            velk::sdk::RemediationStepMessageType::information,
            velk::sdk::RemediationStepMessageReasonType::userVerificationKeyCorruptedOrMissing, "key missing", nullptr,
            std::nullopt, logger()));
        // The base gets a null step closure because the only step has already been raised. The
        // remaining arguments pass through, and the base ends the run with the fixture's posted
        // result.
        ScriptedChallengeManager::verifyDeviceChallenge(request, std::move(stateHandle), std::move(httpHeaders),
                                                        std::move(loginHint), nullptr, std::move(onCompletion));
    }
};

TEST(AuthenticationManagerTest, StepsReachTheCallersCallbacks) {
    for (const auto road : {Road::loopback, Road::link}) {
        IntakeFixture fixture;
        // The replacement comes before postedResult is set and before the manager is made. In
        // another order the result would land on the discarded object, or the manager would be
        // built with the old one.
        fixture.challenges = std::make_shared<ChallengeWithAMessage>(fixture.log);
        fixture.challenges->postedResult = orgAnswered();
        std::vector<std::string> seen;
        const auto manager = fixture.manager();
        CallRecorder<> done;
        // Only the message callback is set, as the scripted run raises no other kind of step.
        const IdentityStepCallbacks callbacks{
            nullptr, nullptr, [&seen](auto message) { seen.push_back("message " + message->message().value_or("")); }};
        if (road == Road::loopback) {
            manager->handleLoopbackChallenge(*velk::sdk::LoopbackParameters::decode(kLoopbackBody), kLoopbackBody,
                                             HeaderMap{{"Origin", "https://org.example.com"}}, nullptr, done.callback(),
                                             [](auto, auto, auto) {}, callbacks);
        } else {
            manager->handleAuthentication(
                std::string("eyJ.challenge.sig"), std::nullopt, std::nullopt, nullptr, done.callback(), [](auto) {},
                callbacks);
        }
        // The step precedes the outcome, so once the success callback has been heard, seen is
        // complete and can be read. The failure callbacks do nothing, so a failed run would not
        // count as done.
        done.first();
        EXPECT_EQ(seen, std::vector<std::string>{"message key missing"});
    }
}

// Holds the run open until the test finishes it, then ends it on the global queue as the SDK does.
class HeldChallenge : public velk::sdk::testing::ScriptedChallengeManager {
public:
    using ScriptedChallengeManager::ScriptedChallengeManager;
    using ScriptedChallengeManager::verifyDeviceChallenge;

    void verifyDeviceChallenge(const std::string&, std::optional<std::string>, std::optional<platform::HttpHeaders>,
                               std::optional<std::string>, IdentityStepClosure,
                               PostingCompletion onCompletion) override {
        const std::lock_guard guard(mutex_);
        // Keeps the completion instead of calling it, so the request stays unanswered until
        // finish().
        held_ = std::move(onCompletion);
    }

    // Call it after the request has reached verifyDeviceChallenge; before that there is no
    // completion to take.
    void finish() {
        PostingCompletion completion;
        {
            // The lock covers only the move out of held_. The completion then runs on the global
            // queue without the lock and without using this object.
            const std::lock_guard guard(mutex_);
            completion = std::move(held_);
        }
        platform::DispatchQueue::global()->async([completion] { completion(orgAnswered(), std::nullopt); });
    }

private:
    std::mutex mutex_;
    PostingCompletion held_;
};

TEST(AuthenticationManagerTest, TheOutcomesEventNamesTheContextAsItWasWhenTheRequestStarted) {
    IntakeFixture fixture;
    const auto held = std::make_shared<HeldChallenge>(fixture.log);
    fixture.challenges = held;
    // This context has a scenario of its own, unlike baseContext(), so the event is expected to
    // say "auth" rather than "authentication".
    const auto base = std::make_shared<Context>(std::make_shared<AuthScenario>(ScenarioName::auth, "CUS", "tx-1"),
                                                makeOrg("00o-base", "base.com"), std::nullopt);
    CallRecorder<> done;
    fixture.manager()->handleAuthentication(std::string("eyJ.challenge.sig"), std::nullopt, std::nullopt, base,
                                            done.callback(), [](DeviceAuthenticatorError) {}, {});

    // The sign-in flow goes on with its context on its own thread: a fingerprint unlock derives a context from
    // it (restarting the scenario), and another account's step rewrites org and transaction. Once before the SDK
    // answers, and again and again while it does.
    const auto changeLikeTheFlow = [&base](const char* transactionId) {
        const Context unlock(ScenarioName::unlockTouchID, base.get());
        // The cast holds because base was built with an AuthScenario above.
        static_cast<AuthScenario&>(*base->scenario()).setTransactionId(transactionId);
        base->setOrg(makeOrg("00o-other", "other.com"));
    };
    // Made while the run is held. An event that read the context only at the end would show tx-2
    // and 00o-other instead of tx-1 and 00o-base.
    changeLikeTheFlow("tx-2");
    held->finish();
    // Bounds the loop below, which keeps rewriting the context until the event appears. If none
    // comes within 20 seconds the loop ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fixture.metrics->events().empty() && std::chrono::steady_clock::now() < deadline) changeLikeTheFlow("tx-3");
    done.first();

    const auto events = fixture.metrics->events();
    ASSERT_EQ(events.size(), 1u);
    auto properties = events[0].contextProperties;
    // The duration differs from run to run, so it is checked for presence and removed before the
    // exact comparison.
    EXPECT_EQ(properties.erase("duration"), 1u);
    EXPECT_EQ(properties, (EventProperties{{"bindingType", "CUS"},
                                           {"transactionId", "tx-1"},
                                           {"scenario", "auth"},
                                           {"orgUrl", "base.com"},
                                           {"orgId", "00o-base"}}));
}

TEST(AuthenticationManagerTest, LinksYieldTheirChallengeAndLoginHint) {
    struct Row {
        std::string link;
        std::optional<std::string> challengeRequest;
        std::optional<std::string> loginHint;
        std::optional<std::string> logged;
    };
    const std::string prefix = "com-velk-authenticator:/deviceChallenge?";
    // For repeated parameters the last non-empty value wins: A then empty gives A, A then B gives
    // B. Values are percent-decoded, so %2E becomes a dot. Scheme and path must match in letter
    // case and with a single slash, or the link itself is logged. A link that cannot be parsed, or
    // has no query, logs a fixed text instead, which keeps a line break in the link out of the
    // log.
    const std::vector<Row> rows = {
        {prefix + "challengeRequest=A&challengeRequest=&login_hint=U", "A", "U", std::nullopt},
        {prefix + "challengeRequest=A&challengeRequest=B", "B", std::nullopt, std::nullopt},
        {prefix + "login_hint=U&login_hint=&login_hint&foo=bar&challengeRequest=A", "A", "U", std::nullopt},
        {prefix + "challengeRequest=eyJh%2EeyJi%2Esig&login_hint=jane%40example.com", "eyJh.eyJi.sig",
         "jane@example.com", std::nullopt},
        {prefix + "foo=bar", std::nullopt, std::nullopt, std::nullopt},
        {"com-velk-authenticator://deviceChallenge?challengeRequest=A", std::nullopt, std::nullopt,
         "com-velk-authenticator://deviceChallenge?challengeRequest=A"},
        {"Com-Velk-Authenticator:/deviceChallenge?challengeRequest=A", std::nullopt, std::nullopt,
         "Com-Velk-Authenticator:/deviceChallenge?challengeRequest=A"},
        {"com-velk-authenticator:/DeviceChallenge?challengeRequest=A", std::nullopt, std::nullopt,
         "com-velk-authenticator:/DeviceChallenge?challengeRequest=A"},
        {"com-velk-authenticator:/otherPath?challengeRequest=A", std::nullopt, std::nullopt,
         "com-velk-authenticator:/otherPath?challengeRequest=A"},
        {"/deviceChallenge?challengeRequest=A", std::nullopt, std::nullopt, "/deviceChallenge?challengeRequest=A"},
        {"com-velk-authenticator:/deviceChallenge", std::nullopt, std::nullopt, "Error parsing event URL"},
        {prefix, std::nullopt, std::nullopt, "Error parsing event URL"},
        {prefix + "challengeRequest=A B", std::nullopt, std::nullopt, "Error parsing event URL"},
        {prefix + "challengeRequest=%E", std::nullopt, std::nullopt, "Error parsing event URL"},
        {prefix + "challengeRequest=A\nforged line", std::nullopt, std::nullopt, "Error parsing event URL"},
        {"", std::nullopt, std::nullopt, "Event url is nil"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        IntakeFixture fixture;
        const auto link = fixture.manager()->parseAppleEvent(row.link);
        EXPECT_EQ(link.challengeRequest, row.challengeRequest);
        EXPECT_EQ(link.loginHint, row.loginHint);
        const auto logged = fixture.logged(VelkLoggerLogLevel::error, "Apple Event");
        // Expects exactly one entry or none. A well-formed link without a challenge, such as
        // foo=bar, yields nothing and logs nothing.
        EXPECT_EQ(logged, row.logged ? std::vector{*row.logged} : std::vector<std::string>{});
    }
}

TEST(AuthenticationManagerTest, TheIssuerMustNameTheAccountsOrgBeforeTheTokenIsChecked) {
    struct Row {
        const char* name;
        std::optional<Org> org;  // stored for the account's org
        bool withAccount;
        std::string issuer;
        bool verdict;  // the token validator's
        bool valid;
        // Tells apart two refusals that both return false: a wrong issuer stops before the
        // validator is asked, while a bad token is refused by the validator.
        bool tokenChecked;
    };
    auto org = [](const std::string& host, const std::string& vanity) {
        auto record = makeOrg("00o-org", host);
        record.vanityOrgHost = vanity;
        return record;
    };
    const std::vector<Row> rows = {
        {"bare host with a slash", org("org.example.com/", ""), true, "https://org.example.com", true, true, true},
        {"vanity host", org("org.example.com", "https://login.acme.com"), true, "login.acme.com/", true, true, true},
        {"another org", org("org.example.com", "login.acme.com"), true, "https://evil.example.com", true, false, false},
        {"letter case counts", org("org.example.com", ""), true, "https://ORG.example.com", true, false, false},
        {"the token decides", org("org.example.com", ""), true, "https://org.example.com", false, false, true},
        {"no account", org("org.example.com", ""), false, "https://evil.example.com", true, true, true},
        {"no stored org", std::nullopt, true, "https://evil.example.com", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeFixture fixture;
        if (row.org) fixture.orgs->storeOrg("00o-org", *row.org, nullptr);
        fixture.tokenVerdict = [verdict = row.verdict](const auto&, const auto&) { return verdict; };
        const auto account = row.withAccount ? makeAccount("u1", "jane", "jane@example.com") : nullptr;

        EXPECT_EQ(fixture.manager()->validateChallengeRequest(row.issuer, "eyJ.challenge.sig", account), row.valid);
        // The validator is expected to get the issuer as the caller wrote it, with its scheme or
        // slash, not the form used for the comparison.
        const std::vector<std::pair<std::string, std::string>> asked = {{row.issuer, "eyJ.challenge.sig"}};
        EXPECT_EQ(*fixture.validated, row.tokenChecked ? asked : decltype(asked){});
        // A refusal by issuer or by verdict leaves no log entry and no usage event; the caller
        // learns of it from the return value alone.
        EXPECT_TRUE(fixture.log->entries().empty());
        EXPECT_TRUE(fixture.metrics->events().empty());
    }
}

TEST(AuthenticationManagerTest, ATokenThatFailsValidationIsLoggedAndRefused) {
    IntakeFixture fixture;
    // A validator that throws counts as a refusal, and the exception does not reach the caller.
    // The null account leaves out the issuer comparison, so the validator is reached.
    fixture.tokenVerdict = [](const auto&, const auto&) -> bool {
        throw std::runtime_error("Token expired\nforged line");
    };
    EXPECT_FALSE(fixture.manager()->validateChallengeRequest("https://org.example.com", "eyJ.challenge.sig", nullptr));
    // The line break in the exception text is expected as a backslash and an n, so one failure
    // stays on one log line.
    EXPECT_EQ(fixture.logged(VelkLoggerLogLevel::error, "Handle Challenge Request"),
              std::vector<std::string>{"Token expired\\nforged line"});
}

}  // namespace
}  // namespace quarnel
