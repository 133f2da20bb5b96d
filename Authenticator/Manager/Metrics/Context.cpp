/*
 * Describes what a usage event belongs to: a timed scenario plus an optional org and user,
 * flattened into event properties. A Context merges its scenario's properties with the org and
 * user ids, and the scenario works out its duration text anew at each call from its start time and
 * clock. Contexts derived from one another share a single scenario object, so a restart through
 * one shows in the others, while detachedCopy() gives a context its own scenario with the start
 * time kept.
 */
#include "Authenticator/Manager/Metrics/Context.h"

#include <array>
#include <utility>

#include "Authenticator/Utils/RawValueTable.h"

namespace quarnel {

namespace {

// The table is read in both directions, and its size argument has to follow the number of rows. A
// text may differ from its enumerator: updateUV is written as "updateUserVerification".
constexpr RawValueTable<ScenarioName, 21> kScenarioNames({{
    {ScenarioName::none, "none"},
    {ScenarioName::disableUserVerification, "disableUserVerification"},
    {ScenarioName::enableUserVerification, "enableUserVerification"},
    {ScenarioName::authentication, "authentication"},
    {ScenarioName::signInWithBrowser, "signInWithBrowser"},
    {ScenarioName::unlockTouchID, "unlockTouchID"},
    {ScenarioName::isInClamshellMode, "isInClamshellMode"},
    {ScenarioName::uvCancelErrorReporting, "uvCancelErrorReporting"},
    {ScenarioName::enroll, "enroll"},
    {ScenarioName::deleteEnrollmentForAccount, "deleteEnrollmentForAccount"},
    {ScenarioName::updateUV, "updateUserVerification"},
    {ScenarioName::reEnroll, "reEnroll"},
    {ScenarioName::inlineEnrollment, "inlineEnrollment"},
    {ScenarioName::auth, "auth"},
    {ScenarioName::touchIdSetup, "touchIdSetup"},
    {ScenarioName::updateDefaultAccount, "updateDefaultAccount"},
    {ScenarioName::handleIdentityStep, "handleIdentityStep"},
    {ScenarioName::syncUVSettings, "syncUVSettings"},
    {ScenarioName::appLaunch, "appLaunch"},
    {ScenarioName::healthCheckUI, "healthCheckUI"},
    {ScenarioName::healthCheckIconBadge, "healthCheckIconBadge"},
}});

// Upper bounds (exclusive) of the duration texts, smallest first; beyond the last comes "> 120 sec".
constexpr std::array<std::pair<double, const char*>, 7> kDurationBounds{{
    {1, UsageEventTimes::kLessThanOneSecond},
    {2, UsageEventTimes::kOneToTwoSeconds},
    {5, UsageEventTimes::kTwoToFiveSeconds},
    {10, UsageEventTimes::kFiveToTenSeconds},
    {30, UsageEventTimes::kTenToThirtySeconds},
    {60, UsageEventTimes::kThirtyToSixtySeconds},
    {120, UsageEventTimes::kSixtyToOneTwentySeconds},
}};

}  // namespace

const char* rawValue(ScenarioName name) {
    return kScenarioNames.rawValue(name);
}

std::optional<ScenarioName> scenarioNameFromRawValue(std::string_view text) {
    return kScenarioNames.fromRawValue(text);
}

std::string durationText(platform::Date since, const platform::Clock& clock) {
    const double elapsed = clock.now().timeIntervalSince(since);
    for (const auto& [bound, text] : kDurationBounds) {
        // The first bound above the elapsed time wins, so a value on a bound falls into the next
        // range: 2.0 seconds fails 1 and 2 and gets the text for two to five, and 120.0 passes the
        // whole table. A negative time, after the clock was set back, gets the first text.
        if (elapsed < bound) {
            return text;
        }
    }
    return UsageEventTimes::kMoreThanOneTwentySeconds;
}

// Only the clock's address is kept, so the clock must outlive this scenario and its copies.
Scenario::Scenario(ScenarioName name, const platform::Clock& clock)
    : name_(name), clock_(&clock), startTime_(clock.now()) {}

EventProperties Scenario::eventProperties() const {
    return {{"scenario", rawValue(name_)}, {"duration", durationText(startTime_, *clock_)}};
}

std::shared_ptr<Scenario> Scenario::copy() const {
    auto copied = std::make_shared<Scenario>(name_, *clock_);
    // The constructor has just stamped the current time; without this the copy's duration would
    // begin again at zero.
    copied->setStartTime(startTime_);
    return copied;
}

AuthScenario::AuthScenario(ScenarioName name, std::string bindingType, std::string transactionId,
                           const platform::Clock& clock)
    : Scenario(name, clock), bindingType_(std::move(bindingType)), transactionId_(std::move(transactionId)) {}

// Builds the whole set itself instead of extending Scenario::eventProperties(), so a property
// added there has to be added here too.
EventProperties AuthScenario::eventProperties() const {
    return {{"bindingType", bindingType_},
            {"transactionId", transactionId_},
            {"scenario", rawValue(name())},
            {"duration", durationText(startTime(), clock())}};
}

std::shared_ptr<Scenario> AuthScenario::copy() const {
    auto copied = std::make_shared<AuthScenario>(name(), bindingType_, transactionId_, clock());
    copied->setStartTime(startTime());
    return copied;
}

// The name and clock passed in count only when there is no base scenario to continue; otherwise
// both are ignored. Org and user are copied from the base even if it has no scenario.
Context::Context(ScenarioName scenarioName, const Context* baseContext, const platform::Clock& clock) {
    if (baseContext != nullptr) {
        org_ = baseContext->org_;
        user_ = baseContext->user_;
    }
    if (baseContext != nullptr && baseContext->scenario_) {
        // The derived context continues the base's scenario: the one object restarts for both.
        scenario_ = baseContext->scenario_;
        scenario_->restart();
    } else {
        scenario_ = std::make_shared<Scenario>(scenarioName, clock);
    }
}

Context::Context(std::shared_ptr<Scenario> scenario, std::optional<Org> org, std::optional<User> user)
    : org_(std::move(org)), user_(std::move(user)), scenario_(std::move(scenario)) {}

std::shared_ptr<Context> Context::detachedCopy() const {
    // A later restart of the shared scenario leaves this copy's duration alone. A context without
    // a scenario yields a copy without one.
    return std::make_shared<Context>(scenario_ ? scenario_->copy() : nullptr, org_, user_);
}

EventProperties Context::eventProperties() const {
    // Without a scenario the set starts empty, and an absent org or user leaves its keys out
    // rather than blank.
    auto properties = scenario_ ? scenario_->eventProperties() : EventProperties{};
    if (org_) {
        properties["orgUrl"] = org_->orgHost;
        properties["orgId"] = org_->orgId;
    }
    if (user_) {
        properties["userId"] = user_->userId;
    }
    return properties;
}

}  // namespace quarnel
