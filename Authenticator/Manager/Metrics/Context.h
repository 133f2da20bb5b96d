#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Platform/Date.h"

namespace quarnel {

// Event properties: text keys and text values.
using EventProperties = std::map<std::string, std::string>;

// The scenarios an operation can run in; the raw text is sent as "scenario".
enum class ScenarioName {
    none,
    disableUserVerification,
    enableUserVerification,
    authentication,
    signInWithBrowser,
    unlockTouchID,
    isInClamshellMode,
    uvCancelErrorReporting,
    enroll,
    deleteEnrollmentForAccount,
    updateUV,
    reEnroll,
    inlineEnrollment,
    auth,
    touchIdSetup,
    updateDefaultAccount,
    handleIdentityStep,
    syncUVSettings,
    appLaunch,
    healthCheckUI,
    healthCheckIconBadge,
};

const char* rawValue(ScenarioName name);
// The exact raw text of a scenario; any other text is none.
std::optional<ScenarioName> scenarioNameFromRawValue(std::string_view text);

// The texts of how long a scenario has been running.
namespace UsageEventTimes {
inline constexpr const char* kLessThanOneSecond = "< 1 sec";
inline constexpr const char* kOneToTwoSeconds = "1 - 2 sec";
inline constexpr const char* kTwoToFiveSeconds = "2 - 5 sec";
inline constexpr const char* kFiveToTenSeconds = "5 - 10 sec";
inline constexpr const char* kTenToThirtySeconds = "10 - 30 sec";
inline constexpr const char* kThirtyToSixtySeconds = "30 - 60 sec";
inline constexpr const char* kSixtyToOneTwentySeconds = "60 - 120 sec";
inline constexpr const char* kMoreThanOneTwentySeconds = "> 120 sec";
}  // namespace UsageEventTimes

// The duration text of the time from start until now; a start in the future counts as "< 1 sec".
std::string durationText(platform::Date since, const platform::Clock& clock = platform::Clock::system());

// A named stretch of work and when it (re)started. Shared between the contexts of one flow and handed from
// step to step, never used by two threads at once.
class Scenario {
public:
    // Starts now on the clock, which must outlive the scenario.
    explicit Scenario(ScenarioName name, const platform::Clock& clock = platform::Clock::system());
    virtual ~Scenario() = default;

    ScenarioName name() const { return name_; }
    void setName(ScenarioName name) { name_ = name; }
    platform::Date startTime() const { return startTime_; }
    void setStartTime(platform::Date startTime) { startTime_ = startTime; }
    // Sets the start time to now.
    void restart() { startTime_ = clock_->now(); }

    // "scenario" and "duration".
    virtual EventProperties eventProperties() const;
    // A scenario of its own with this one's values, on the same clock.
    virtual std::shared_ptr<Scenario> copy() const;

protected:
    const platform::Clock& clock() const { return *clock_; }

private:
    ScenarioName name_;
    const platform::Clock* clock_;
    platform::Date startTime_;
};

// The scenario of one sign-in challenge.
class AuthScenario : public Scenario {
public:
    // bindingType: "Loopback", "CUS" or "SSO"; transactionId: the challenge's, or empty.
    AuthScenario(ScenarioName name, std::string bindingType, std::string transactionId,
                 const platform::Clock& clock = platform::Clock::system());

    const std::string& bindingType() const { return bindingType_; }
    void setBindingType(std::string bindingType) { bindingType_ = std::move(bindingType); }
    const std::string& transactionId() const { return transactionId_; }
    void setTransactionId(std::string transactionId) { transactionId_ = std::move(transactionId); }

    // "bindingType", "transactionId", "scenario" and "duration".
    EventProperties eventProperties() const override;
    std::shared_ptr<Scenario> copy() const override;

private:
    std::string bindingType_;
    std::string transactionId_;
};

// What an operation carries so that its usage events name the org, the user and the scenario.
class Context {
public:
    // The base context's org and user. When the base holds a scenario, that same scenario object restarts
    // now and is shared (the given name is then unused); otherwise a new scenario of the given name starts.
    Context(ScenarioName scenarioName, const Context* baseContext,
            const platform::Clock& clock = platform::Clock::system());
    Context(std::shared_ptr<Scenario> scenario, std::optional<Org> org, std::optional<User> user);
    virtual ~Context() = default;

    const std::optional<Org>& org() const { return org_; }
    void setOrg(std::optional<Org> org) { org_ = std::move(org); }
    const std::optional<User>& user() const { return user_; }
    void setUser(std::optional<User> user) { user_ = std::move(user); }
    const std::shared_ptr<Scenario>& scenario() const { return scenario_; }
    void setScenario(std::shared_ptr<Scenario> scenario) { scenario_ = std::move(scenario); }

    // The scenario's properties, then "orgUrl" and "orgId" of the org and "userId" of the user when present.
    virtual EventProperties eventProperties() const;

    // This context's org and user with a copy of its scenario: what either side changes later, the scenario's
    // start time included, the other does not see. For handing a context to work on another thread.
    std::shared_ptr<Context> detachedCopy() const;

private:
    std::optional<Org> org_;
    std::optional<User> user_;
    std::shared_ptr<Scenario> scenario_;
};

}  // namespace quarnel
