#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Manager/Metrics/Context.h"
#include "IntegrationTests/Support/ManualClock.h"

namespace quarnel {
namespace {

using quarnel::testsupport::ManualClock;

const platform::Date kStart(1'700'000'000.0);

Org org() {
    Org org;
    org.orgId = "00o1";
    org.orgHost = "acme.example.com";
    return org;
}

User user() {
    User user;
    user.userId = "00u1";
    return user;
}

TEST(ContextTest, DurationTexts) {
    struct Case {
        double elapsed;
        const char* text;
    };
    const std::vector<Case> cases{
        {-5, "< 1 sec"},           {0, "< 1 sec"},         {0.999, "< 1 sec"},   {1.0, "1 - 2 sec"},
        {1.999, "1 - 2 sec"},      {2, "2 - 5 sec"},       {4.999, "2 - 5 sec"}, {5, "5 - 10 sec"},
        {10, "10 - 30 sec"},       {29.99, "10 - 30 sec"}, {30, "30 - 60 sec"},  {60, "60 - 120 sec"},
        {119.999, "60 - 120 sec"}, {120, "> 120 sec"},     {86400, "> 120 sec"},
    };
    for (const auto& [elapsed, text] : cases) {
        ManualClock clock(kStart);
        clock.advance(elapsed);
        EXPECT_EQ(durationText(kStart, clock), text) << elapsed;
    }
}

TEST(ContextTest, ContextWithoutBaseOrgOrUserHasOnlyScenarioAndDuration) {
    ManualClock clock(kStart);
    const Context context(ScenarioName::enroll, nullptr, clock);
    clock.advance(3);
    EXPECT_EQ(context.eventProperties(), (EventProperties{{"scenario", "enroll"}, {"duration", "2 - 5 sec"}}));

    const Context empty(nullptr, std::nullopt, std::nullopt);
    EXPECT_TRUE(empty.eventProperties().empty());
}

TEST(ContextTest, DerivedContextRestartsAndSharesTheBaseScenario) {
    ManualClock clock(kStart);
    const Context base(std::make_shared<Scenario>(ScenarioName::signInWithBrowser, clock), org(), user());
    clock.advance(45);
    ASSERT_EQ(base.eventProperties().at("duration"), "30 - 60 sec");

    const Context derived(ScenarioName::enroll, &base, clock);
    EXPECT_EQ(derived.scenario(), base.scenario());
    EXPECT_EQ(derived.eventProperties(), (EventProperties{{"scenario", "signInWithBrowser"},
                                                          {"duration", "< 1 sec"},
                                                          {"orgUrl", "acme.example.com"},
                                                          {"orgId", "00o1"},
                                                          {"userId", "00u1"}}));
    // The base context sees the new start too.
    EXPECT_EQ(base.eventProperties().at("duration"), "< 1 sec");

    // A base without a scenario lends only its org and user.
    const Context bare(nullptr, org(), std::nullopt);
    const Context fromBare(ScenarioName::syncUVSettings, &bare, clock);
    EXPECT_EQ(fromBare.eventProperties(), (EventProperties{{"scenario", "syncUVSettings"},
                                                           {"duration", "< 1 sec"},
                                                           {"orgUrl", "acme.example.com"},
                                                           {"orgId", "00o1"}}));
}

TEST(ContextTest, ADetachedCopyKeepsItsValuesWhateverTheOriginalDoesLater) {
    struct Row {
        const char* name;
        std::shared_ptr<Scenario> scenario;
    };
    ManualClock clock(kStart);
    const std::vector<Row> rows = {
        {"scenario", std::make_shared<Scenario>(ScenarioName::signInWithBrowser, clock)},
        {"sign-in scenario", std::make_shared<AuthScenario>(ScenarioName::auth, "CUS", "tx-1", clock)},
        {"no scenario", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Context original(row.scenario, org(), user());
        clock.advance(3);
        const auto copy = original.detachedCopy();
        const auto asCopied = original.eventProperties();
        EXPECT_EQ(copy->eventProperties(), asCopied);
        if (row.scenario) {
            EXPECT_NE(copy->scenario(), original.scenario());
        }

        // What the original's owner does next: a derived context restarts the scenario, the rest is rewritten.
        const Context derived(ScenarioName::unlockTouchID, &original, clock);
        if (auto* signIn = dynamic_cast<AuthScenario*>(original.scenario().get())) signIn->setTransactionId("tx-2");
        if (original.scenario()) original.scenario()->setName(ScenarioName::none);
        original.setOrg(std::nullopt);
        original.setUser(std::nullopt);
        EXPECT_EQ(copy->eventProperties(), asCopied);
    }
}

TEST(ContextTest, AuthScenarioKeys) {
    ManualClock clock(kStart);
    const Context context(std::make_shared<AuthScenario>(ScenarioName::auth, "Loopback", "", clock), std::nullopt,
                          std::nullopt);
    clock.advance(1);
    EXPECT_EQ(
        context.eventProperties(),
        (EventProperties{
            {"bindingType", "Loopback"}, {"transactionId", ""}, {"scenario", "auth"}, {"duration", "1 - 2 sec"}}));
}

TEST(ContextTest, ScenarioRawTexts) {
    EXPECT_STREQ(rawValue(ScenarioName::updateUV), "updateUserVerification");
    EXPECT_STREQ(rawValue(ScenarioName::healthCheckIconBadge), "healthCheckIconBadge");
    EXPECT_EQ(scenarioNameFromRawValue("updateUserVerification"), ScenarioName::updateUV);
    EXPECT_EQ(scenarioNameFromRawValue("touchIdSetup"), ScenarioName::touchIdSetup);
    EXPECT_EQ(scenarioNameFromRawValue("updateUV"), std::nullopt);
    EXPECT_EQ(scenarioNameFromRawValue("Auth"), std::nullopt);
}

}  // namespace
}  // namespace quarnel
