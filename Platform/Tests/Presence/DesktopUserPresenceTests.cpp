#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/SystemBusPeer.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/DesktopUserPresence.h"
#include "Platform/LidState.h"

namespace platform {
namespace {

using quarnel::testsupport::SystemBusPeer;

// Reduces an error to its code so that success, an empty optional, and failure can be compared in
// one expectation. Domain and description are dropped, so tests that care about them look at the
// error itself.
std::optional<std::int64_t> codeOf(const std::optional<Error>& error) {
    return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
}

TEST(LogindLidStateReader, ReadsLidClosedAndSaysWhyWhenItCannot) {
    SystemBusPeer bus;
    // One reader serves every mode below, so each call has to fetch the lid state anew.
    const LogindLidStateReader lid;
    const struct {
        const char* mode;
        std::int64_t expected;
    } cases[] = {{"open", LidReading::open},
                 {"closed", LidReading::closed},
                 {"absent", LidReading::unreadable},
                 {"text", LidReading::notABoolean}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        bus.setLid(c.mode);
        EXPECT_EQ(lid.readLidState(), c.expected);
    }
}

TEST(LogindLidStateReader, NoLogindOrNoBusIsMinusOne) {
    {
        // The names passed here are the services left off the bus. The bus itself is reachable,
        // which separates this case from the one below, where the address points at a socket that
        // does not exist. Both give the same reading.
        SystemBusPeer bus({"logind"});
        EXPECT_EQ(LogindLidStateReader().readLidState(), LidReading::noLoginManager);
    }
    const quarnel::testsupport::TemporaryDirectory folder("no-bus");
    const quarnel::testsupport::ScopedEnvironment address("DBUS_SYSTEM_BUS_ADDRESS",
                                                          "unix:path=" + (folder / "missing").string());
    EXPECT_EQ(LogindLidStateReader().readLidState(), LidReading::noLoginManager);
}

// Walks through the order of precedence: a missing reader outranks missing fingers, and missing
// fingers outrank a closed lid. Each step keeps the earlier obstacles in place unless it says
// otherwise, so the code returned shows which one wins.
TEST(DesktopUserPresence, BiometricAvailabilityFollowsReaderFingersAndLid) {
    SystemBusPeer bus;
    DesktopUserPresenceProvider provider;
    const auto biometrics = LAPolicyDeviceOwnerAuthenticationWithBiometrics;

    EXPECT_EQ(provider.canEvaluate(biometrics), std::nullopt);
    EXPECT_EQ(provider.biometryType(), LABiometryType::touchID);

    bus.setLid("closed");
    // The reader and fingers are still there, so biometry exists but cannot be used for now; hence
    // a cancel code rather than one saying it is unavailable.
    const auto closed = provider.canEvaluate(biometrics);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->domain(), kLAErrorDomain);
    EXPECT_EQ(closed->code(), LAErrorSystemCancel);
    EXPECT_EQ(closed->description(), "Touch ID is not available in closed clamshell mode.");

    // Without fingers, or without a reader, the lid does not matter.
    bus.setFingers({});
    EXPECT_EQ(codeOf(provider.canEvaluate(biometrics)), LAErrorBiometryNotEnrolled);
    bus.setLid("open");
    EXPECT_EQ(codeOf(provider.canEvaluate(biometrics)), LAErrorBiometryNotEnrolled);
    // The fingers are still empty, yet the code changes from not enrolled to not available.
    bus.setReader(false);
    EXPECT_EQ(codeOf(provider.canEvaluate(biometrics)), LAErrorBiometryNotAvailable);
    EXPECT_EQ(provider.biometryType(), LABiometryType::none);
    bus.setLid("closed");
    EXPECT_EQ(codeOf(provider.canEvaluate(biometrics)), LAErrorBiometryNotAvailable);
}

// The state is a 32-byte value that changes with the set of enrolled fingers, so a stored copy can
// reveal a changed enrolment.
TEST(DesktopUserPresence, BiometryDomainStateFollowsTheEnrolledFingers) {
    SystemBusPeer bus;
    const DesktopUserPresenceProvider provider;
    bus.setFingers({"right-index-finger", "left-thumb"});
    const auto enrolled = provider.biometryDomainState();
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(enrolled->size(), 32u);

    bus.setFingers({"left-thumb", "right-index-finger"});
    EXPECT_EQ(provider.biometryDomainState(), enrolled) << "the order fprintd lists them in does not matter";
    const struct {
        const char* name;
        std::vector<std::string> fingers;
    } changes[] = {{"one removed", {"left-thumb"}},
                   {"one added", {"left-thumb", "right-index-finger", "right-thumb"}},
                   {"one replaced", {"left-thumb", "right-middle-finger"}},
                   {"none left", {}}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        bus.setFingers(change.fingers);
        const auto state = provider.biometryDomainState();
        // Even with no finger enrolled there is a state, different from the earlier one. Only the
        // missing reader, checked last, leaves none.
        ASSERT_TRUE(state);
        EXPECT_NE(state, enrolled);
    }
    bus.setReader(false);
    EXPECT_EQ(provider.biometryDomainState(), std::nullopt);
}

TEST(DesktopUserPresence, NoFingerprintDaemonMeansNoBiometry) {
    SystemBusPeer bus({"fprintd"});
    DesktopUserPresenceProvider provider;
    EXPECT_EQ(codeOf(provider.canEvaluate(LAPolicyDeviceOwnerAuthenticationWithBiometrics)),
              LAErrorBiometryNotAvailable);
    EXPECT_EQ(provider.biometryType(), LABiometryType::none);
}

TEST(DesktopUserPresence, FingerprintVerificationClaimsVerifiesAndReleasesTheReader) {
    SystemBusPeer bus;
    const struct {
        const char* result;
        std::optional<std::int64_t> expected;
    } cases[] = {{"verify-match", std::nullopt},
                 {"verify-no-match", LAErrorAuthenticationFailed},
                 {"verify-unknown-error", LAErrorAuthenticationFailed},
                 {"verify-disconnected", LAErrorBiometryNotAvailable}};
    // The bus counts over its whole life while provider and context are new each time, so the
    // third result expects three claims, three stops and three releases.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        bus.setVerifyResult(c.result);
        auto context = std::make_shared<LAContext>(std::make_shared<DesktopUserPresenceProvider>());
        EXPECT_EQ(codeOf(context->evaluatePolicyAndWait(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Sign in")),
                  c.expected);
        ++round;
        const auto use = bus.readerUse();
        EXPECT_EQ(use.claims, round);
        // Stopping and releasing are due after failures too, including a disconnected reader; a
        // skipped release would leave the count behind the claims.
        EXPECT_EQ(use.stops, round);
        EXPECT_EQ(use.releases, round);
    }
}

TEST(DesktopUserPresence, InvalidatingTheContextCancelsAWaitingVerification) {
    SystemBusPeer bus;
    bus.setVerifyResult("");  // no finger comes
    auto context = std::make_shared<LAContext>(std::make_shared<DesktopUserPresenceProvider>());
    std::promise<std::optional<Error>> outcome;
    context->evaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Sign in",
                            [&](bool, std::optional<Error> error) { outcome.set_value(std::move(error)); });
    // Taking the future after the evaluation has started loses nothing, since the promise keeps a
    // value set earlier.
    auto answer = outcome.get_future();
    // The verification waits until it is cancelled.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    context->invalidate();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The pending evaluation ends as a user cancel, unlike one started on a context already
    // invalidated, which gets LAErrorInvalidContext.
    EXPECT_EQ(codeOf(answer.get()), LAErrorUserCancel);
    // Cancelling takes the same way out as a finished verification, so the reader is free for the
    // next claim.
    const auto use = bus.readerUse();
    EXPECT_EQ(use.claims, 1);
    EXPECT_EQ(use.stops, 1);
    EXPECT_EQ(use.releases, 1);
}

TEST(DesktopUserPresence, OwnerAuthenticationAsksPolkitForOurAction) {
    SystemBusPeer bus;
    DesktopUserPresenceProvider provider;
    const auto owner = LAPolicyDeviceOwnerAuthentication;
    // Says only that polkit can be asked, not that it will agree: the evaluation below is refused
    // although this succeeded.
    EXPECT_EQ(provider.canEvaluate(owner), std::nullopt);

    // Refused until our action is allowed; another action allowed does not help.
    bus.allowPolkitActions({"org.example.other"});
    EXPECT_EQ(codeOf(provider.evaluate(owner, "unlock touchID")), LAErrorAuthenticationFailed);
    bus.allowPolkitActions({PolkitOwnerAuthentication::kDeviceOwnerAction});
    EXPECT_EQ(provider.evaluate(owner, "unlock touchID"), std::nullopt);

    // The action is still on the allowed list, so the dismissal decides the result and is told
    // apart from a refusal.
    bus.polkitDismisses();
    EXPECT_EQ(codeOf(provider.evaluate(owner, "unlock touchID")), LAErrorUserCancel);
}

TEST(DesktopUserPresence, NoPolkitIsNoPasscode) {
    SystemBusPeer bus({"polkit"});
    DesktopUserPresenceProvider provider;
    // Without polkit there is no way to ask for the password, so the check and the evaluation both
    // report a missing passcode.
    EXPECT_EQ(codeOf(provider.canEvaluate(LAPolicyDeviceOwnerAuthentication)), LAErrorPasscodeNotSet);
    EXPECT_EQ(codeOf(provider.evaluate(LAPolicyDeviceOwnerAuthentication, "unlock touchID")), LAErrorPasscodeNotSet);
}

}  // namespace
}  // namespace platform
