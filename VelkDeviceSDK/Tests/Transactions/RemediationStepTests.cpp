// The remediation steps as the application meets them: what each answer and each default resumes, what is
// logged, the raw values, and that only the first answer to a step resumes its transaction.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;

// What the fake transaction was resumed with, in order.
struct Resumes {
    // Guards entries, because the closures that call add may run on whichever thread answers the
    // step.
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a caller can compare or index the result while
    // another thread still adds.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Each kind of step, made as a transaction makes it, with closures that record how the transaction resumed.
std::shared_ptr<RemediationStep> makeStep(const std::string& kind, const std::shared_ptr<RecordingLogger>& logger,
                                          const std::shared_ptr<Resumes>& resumes,
                                          const std::shared_ptr<AuthenticatorEnrollment>& enrollment) {
    // Each closure captures resumes by value, so the shared recorder stays alive as long as the
    // step does, even if the test has dropped its own pointer.
    auto byDefault = [resumes] { resumes->add("default"); };
    if (kind == "select account") {
        return std::make_shared<RemediationStepSelectAccount>(
            RemediationStepSelectAccount::Enrollments{enrollment}, "user@example.test", logger, byDefault,
            [resumes](std::shared_ptr<AuthenticatorEnrollmentProtocol> chosen) {
                // A null choice is a valid answer and is recorded as "selected none"; the
                // enrollment "aen-7" gives "selected aen-7".
                resumes->add("selected " + (chosen ? chosen->enrollmentId() : std::string("none")));
            });
    }
    if (kind == "consent") {
        return std::make_shared<RemediationStepUserConsent>(
            nullptr, enrollment, logger, byDefault, [resumes](UserConsentResponse response) {
                // The response is recorded by its raw number, so a changed enum value fails the
                // test: denied gives "consent 1".
                resumes->add("consent " + std::to_string(static_cast<int>(response)));
            });
    }
    if (kind == "signals") {
        // Builds the macOS step, while answer() reaches it through
        // RemediationStepSignalsRequested; that cast works only while the macOS step derives from
        // that type.
        return std::make_shared<VelkIdentityStepSignalsRequestedMacOS>(
            std::vector<std::string>{"deviceAttestation"}, logger, byDefault,
            [resumes](std::optional<DeviceSignals> signals) {
                resumes->add("signals " + (signals ? signals->displayName : std::string("none")));
            });
    }
    if (kind == "user verification") {
        return std::make_shared<RemediationStepUserVerification>(
            enrollment, UserVerificationChallengeRequirement::required, logger, byDefault,
            [resumes](const VelkUserVerificationParameters& parameters) {
                // Only the localized reason is recorded, which is enough to show that the
                // application's own parameters object reached the transaction.
                resumes->add("parameters " + parameters.localizedReason().value_or("none"));
            });
    }
    // Any kind not matched above ends here, so a misspelt kind quietly yields a message step. It
    // is given no closures, which is why processing it resumes nothing.
    return std::make_shared<RemediationStepMessage>(
        RemediationStepMessageType::nonFatalError, RemediationStepMessageReasonType::userVerificationCancelledByUser,
        "Failed to sign with key userVerification, falling back to proofOfPossession", nullptr, std::nullopt, logger);
}

// The application's side: answers the step through its own operation.
void answer(RemediationStep& step, const std::shared_ptr<AuthenticatorEnrollment>& enrollment, bool withValue) {
    // Finds the operation from the step's dynamic type, as an application that receives only the
    // base type would. A message step matches no branch and is left unanswered, so its row in the
    // table uses process instead.
    if (auto* select = dynamic_cast<RemediationStepSelectAccount*>(&step)) {
        select->select(withValue ? enrollment : nullptr);
    } else if (auto* consent = dynamic_cast<RemediationStepUserConsent*>(&step)) {
        // Consent has no null answer; the response none takes that role when withValue is false.
        consent->provide(withValue ? UserConsentResponse::denied : UserConsentResponse::none);
    } else if (auto* signals = dynamic_cast<RemediationStepSignalsRequested*>(&step)) {
        signals->provide(withValue ? std::optional(DeviceSignals("Work laptop")) : std::nullopt);
    } else if (auto* verification = dynamic_cast<RemediationStepUserVerification*>(&step)) {
        // Ignores withValue: both calls pass the same parameters, with "Sign in to Acme" as the
        // reason that is later recorded.
        verification->provide(VelkUserVerificationParameters(std::nullopt, "Cancel", "Sign in to Acme"));
    }
}

// Supplies one crypto manager and one enrollment to every test; logger_ comes from the base
// fixture, so it exists before the members below are initialized with it.
class RemediationStepTest : public testing::KeychainTest {
protected:
    std::vector<RecordingLogger::Entry> entries(VelkLoggerLogLevel level) { return logger_->entries(level); }

    // Must stay declared above enrollment_, because members are initialized in declaration order
    // and makeEnrollment takes this pointer.
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>(testing::kGroupA, std::make_shared<SecKeyHelper>(), logger_);
    std::shared_ptr<AuthenticatorEnrollment> enrollment_ = testing::makeEnrollment(crypto_, {}, "aen-7");
};

// Walks a table of step kind and action, checking the recorded resumption, the answered state and
// the exact log output of each. The checks run straight after the callback returns, with no
// waiting, so they also require that a step resumes its transaction within the answering call.
TEST_F(RemediationStepTest, EachAnswerAndEachDefaultResumesAsTheTransactionSaid) {
    struct Row {
        std::string kind;
        // An unscoped enum, so its values are reached as Row::process and convert to int for the
        // trace: "consent / 2" is the consent row that calls process.
        enum { answerWithValue, answerWithNone, process } action;
        std::vector<std::string> resumed;
        // Empty means that nothing at all may be logged at info level, not that the log goes
        // unchecked.
        std::optional<std::pair<std::string, std::string>> logged;  // event and message at info level
    };
    const std::pair<std::string, std::string> provideLine{"", "Provide method is called"};
    // The provide rows share one message and differ only in event name, so this pairs a given
    // event with that common text.
    const auto provided = [&](const char* event) {
        return std::pair<std::string, std::string>{event, provideLine.second};
    };
    const std::vector<Row> rows = {
        {"select account",
         Row::answerWithValue,
         {"selected aen-7"},
         std::pair<std::string, std::string>{"SelectAccountEvent", "Select method is called"}},
        {"select account",
         Row::answerWithNone,
         {"selected none"},
         std::pair<std::string, std::string>{"SelectAccountEvent", "Select method is called"}},
        {"select account", Row::process, {"default"}, std::nullopt},
        {"consent", Row::answerWithValue, {"consent 1"}, provided("UserConsentEvent")},
        {"consent", Row::process, {"default"}, std::nullopt},
        {"signals", Row::answerWithValue, {"signals Work laptop"}, provided("SignalsRequestedEvent")},
        {"signals", Row::answerWithNone, {"signals none"}, provided("SignalsRequestedEvent")},
        {"signals", Row::process, {"default"}, std::nullopt},
        {"user verification", Row::answerWithValue, {"parameters Sign in to Acme"}, provided("UserVerificationEvent")},
        {"user verification", Row::process, {"default"}, std::nullopt},
        {"message", Row::process, {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind + " / " + std::to_string(row.action));
        // The logger is shared by all rows; without clearing it, lines from earlier rows would
        // break the exact count of info entries below.
        logger_->clear();
        auto resumes = std::make_shared<Resumes>();
        // The identity-step callback the application gave: it records the step and answers it there and then.
        std::vector<std::shared_ptr<RemediationStep>> handed;
        // Captures by reference, which is fine here because it is called only within the same
        // iteration, while row and handed are still alive.
        const VelkTransaction::TransactionContext::IdentityStepClosure onIdentityStep =
            [&](std::shared_ptr<RemediationStep> step) {
                // Keeps the step alive after the callback returns, so that isAnswered can be read
                // from it afterwards.
                handed.push_back(step);
                if (row.action == Row::process) {
                    step->process();
                } else {
                    answer(*step, enrollment_, row.action == Row::answerWithValue);
                }
            };
        onIdentityStep(makeStep(row.kind, logger_, resumes, enrollment_));

        // Has to stop the test on failure, since front() on an empty vector is undefined.
        ASSERT_EQ(handed.size(), 1u);
        // Holds for process as well as for a real answer, and also for the message step, which has
        // nothing to resume.
        EXPECT_TRUE(handed.front()->isAnswered());
        EXPECT_EQ(resumes->all(), row.resumed);
        const auto infos = entries(VelkLoggerLogLevel::info);
        if (row.logged) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos.front().eventName, row.logged->first);
            EXPECT_EQ(infos.front().message, row.logged->second);
        } else {
            EXPECT_TRUE(infos.empty()) << "process() logs nothing";
        }
        // A first answer is not a repeat, so it must leave no warning; later answers do, as
        // OnlyTheFirstAnswerResumes checks.
        EXPECT_TRUE(entries(VelkLoggerLogLevel::warning).empty());
    }
}

// A second select, provide or process resumes nothing: no second signature, POST or completion.
TEST_F(RemediationStepTest, OnlyTheFirstAnswerResumes) {
    // The message kind is left out because it records no resumption, so the expected count of one
    // could not hold for it.
    for (const std::string kind : {"select account", "consent", "signals", "user verification"}) {
        for (const bool processFirst : {false, true}) {
            SCOPED_TRACE(kind + (processFirst ? " after process" : " after an answer"));
            logger_->clear();
            auto resumes = std::make_shared<Resumes>();
            const auto step = makeStep(kind, logger_, resumes, enrollment_);
            // With processFirst the default wins and both answers below come too late; otherwise
            // the first answer wins, and the second answer and the process call are the late ones.
            if (processFirst) step->process();
            answer(*step, enrollment_, true);
            answer(*step, enrollment_, false);
            step->process();
            EXPECT_EQ(resumes->all().size(), 1u);
            // Compares two booleans, so it checks both directions: "default" is recorded when
            // process came first, and something else when an answer did.
            EXPECT_EQ(resumes->all().front() == "default", processFirst);
            // Late calls are counted: process, answer, answer, process leaves three after the
            // first, while answer, answer, process leaves two.
            EXPECT_EQ(entries(VelkLoggerLogLevel::warning).size(), processFirst ? 3u : 2u) << "one per later answer";
        }
    }
}

// Two threads answer at once, as an application may: exactly one of them resumes the transaction.
TEST_F(RemediationStepTest, RacingAnswersResumeOnce) {
    const auto queue = platform::DispatchQueue::global();
    // A single round might never interleave the two calls, so the race is repeated with a new step
    // each time.
    for (int round = 0; round < 200; ++round) {
        // Held by shared pointer in the closures, so a block that is still running when a failed
        // wait ends the test does not touch a dead counter.
        auto resumed = std::make_shared<std::atomic<int>>(0);
        const auto step = std::make_shared<RemediationStepUserConsent>(
            nullptr, enrollment_, logger_, [resumed] { resumed->fetch_add(1); },
            [resumed](UserConsentResponse) { resumed->fetch_add(1); });
        platform::DispatchGroup group;
        group.async(queue, [step] { step->provide(UserConsentResponse::approved); });
        group.async(queue, [step] { step->process(); });
        // Both calls must have finished before the count is read, or a second resumption could be
        // missed. The time limit turns a deadlock into a failure rather than a hang.
        ASSERT_TRUE(group.wait(std::chrono::seconds(20)));
        // Zero would mean that both calls lost the race, two that both got through.
        ASSERT_EQ(resumed->load(), 1) << "round " << round;
    }
}

// A step holds its transaction only until it is answered; one dropped unanswered resumes nothing.
TEST_F(RemediationStepTest, StepsLetGoOfTheirTransaction) {
    // A plain int stands in for the transaction, since only its lifetime matters; the weak pointer
    // watches it without keeping it alive.
    auto transaction = std::make_shared<int>(0);
    std::weak_ptr<int> watched = transaction;
    auto resumes = std::make_shared<Resumes>();
    auto step = std::make_shared<RemediationStepSelectAccount>(
        RemediationStepSelectAccount::Enrollments{}, std::nullopt, logger_, [transaction] {},
        [transaction, resumes](std::shared_ptr<AuthenticatorEnrollmentProtocol>) { resumes->add("selected"); });
    // From here only the copies captured by the step's two closures own the int, so watched
    // expires once both have been released.
    transaction.reset();
    step->select(nullptr);
    EXPECT_EQ(resumes->all().size(), 1u);
    step.reset();
    EXPECT_TRUE(watched.expired());

    auto unanswered = makeStep("consent", logger_, resumes, enrollment_);
    unanswered.reset();
    // The count is still the one from select above. The consent step shares the same recorder, so
    // a default run on destruction would have made it two.
    EXPECT_EQ(resumes->all().size(), 1u);
}

TEST_F(RemediationStepTest, RequestedSignalNames) {
    struct Row {
        std::optional<std::vector<std::string>> names;
        std::vector<VelkRequestedDeviceSignals> requested;
    };
    using enum VelkRequestedDeviceSignals;
    // Names match whatever their case but otherwise exactly, so an inner or trailing space makes
    // one unknown. Unknown names are dropped, while order and duplicates are kept: "APPMANAGED",
    // "deviceattestation", "appManaged" gives three entries, the first and last equal. Absent
    // names give the same empty list as an empty one.
    const Row rows[] = {
        {std::vector<std::string>{"deviceAttestation", "appManaged", "other"}, {deviceAttestation, appManaged}},
        {std::vector<std::string>{"APPMANAGED", "deviceattestation", "appManaged"},
         {appManaged, deviceAttestation, appManaged}},
        {std::vector<std::string>{"", "device Attestation", "appManaged "}, {}},
        {std::vector<std::string>{}, {}},
        {std::nullopt, {}},
    };
    for (const auto& row : rows) {
        const RemediationStepSignalsRequested step(
            row.names, logger_, [] {}, [](std::optional<DeviceSignals>) {});
        EXPECT_EQ(step.requestedDeviceSignals(), row.requested);
        EXPECT_EQ(step.logEventName(), "SignalsRequestedEvent");
    }
    const VelkIdentityStepSignalsRequestedMacOS macOS(
        std::nullopt, logger_, [] {}, [](std::optional<DeviceSignals>) {});
    // Each optional is tested for presence, so a single one that is set fails the check; a step
    // built without these values must report all four as missing.
    EXPECT_FALSE(macOS.mdmAttestationIssuers() || macOS.nonce() || macOS.orgId() || macOS.factorId());
}

TEST_F(RemediationStepTest, RawValues) {
    // Runs past both ends of the valid ranges, so that a negative or too large number is shown to
    // give an empty optional instead of a bogus enum value.
    for (int raw = -1; raw <= 7; ++raw) {
        SCOPED_TRACE(raw);
        const bool inTwo = raw == 0 || raw == 1;
        const bool inThree = raw >= 0 && raw <= 2;
        EXPECT_EQ(remediationStepMessageTypeFromRawValue(raw).has_value(), inTwo);
        EXPECT_EQ(remediationStepMessageReasonTypeFromRawValue(raw).has_value(), inTwo);
        EXPECT_EQ(requestedDeviceSignalFromRawValue(raw).has_value(), inTwo);
        EXPECT_EQ(userConsentResponseFromRawValue(raw).has_value(), inThree);
        EXPECT_EQ(velkKeyTypeFromRawValue(raw).has_value(), inThree);
        // Guards the dereferences, as reading an empty optional is undefined. Within the range,
        // converting to the enum and back must return the same number, which pins each value and
        // not just the count.
        if (inTwo) {
            EXPECT_EQ(static_cast<int>(*remediationStepMessageTypeFromRawValue(raw)), raw);
            EXPECT_EQ(static_cast<int>(*remediationStepMessageReasonTypeFromRawValue(raw)), raw);
            EXPECT_EQ(static_cast<int>(*requestedDeviceSignalFromRawValue(raw)), raw);
        }
        if (inThree) {
            EXPECT_EQ(static_cast<int>(*userConsentResponseFromRawValue(raw)), raw);
            EXPECT_EQ(static_cast<int>(*velkKeyTypeFromRawValue(raw)), raw);
        }
    }
    const VelkUserVerificationParameters parameters(std::nullopt, std::nullopt, std::nullopt);
    // The constructor takes no reuse duration, so this checks the value the parameters start with.
    EXPECT_EQ(parameters.biometryAllowableReuseDuration, 0.0);
}

}  // namespace
}  // namespace velk::sdk
