/*
 * Checks LAContext as the layer between a caller and a user presence provider. Most tests script a
 * provider, hand it to a context directly or install it process-wide for a scope, then compare the
 * context's answers with the script and with the evaluations the provider recorded. That record
 * shows whether the user would have been asked at all. A context picks its provider when it is
 * constructed, so a scoped provider has to be installed before the context is made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Platform/LocalAuthentication.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"

namespace platform {
namespace {

TEST(LocalAuthentication, DefaultMachineHasNoBiometry) {
    auto context = std::make_shared<LAContext>();
    EXPECT_EQ(context->biometryType(), LABiometryType::none);
    // With no provider installed both policies fail alike, so the owner policy does not fall back
    // to a password here. Asking beforehand and evaluating must agree on the code.
    for (LAPolicy policy : {LAPolicyDeviceOwnerAuthenticationWithBiometrics, LAPolicyDeviceOwnerAuthentication}) {
        std::optional<Error> error;
        EXPECT_FALSE(context->canEvaluatePolicy(policy, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "com.apple.LocalAuthentication");
        EXPECT_EQ(error->code(), LAErrorBiometryNotAvailable);
        EXPECT_EQ(context->evaluatePolicyAndWait(policy, "reason")->code(), LAErrorBiometryNotAvailable);
    }
}

TEST(LocalAuthentication, ContextAsksTheProviderItWasMadeWith) {
    auto given = std::make_shared<ScriptedUserPresenceProvider>();
    given->setBiometryType(LABiometryType::faceID);
    auto context = std::make_shared<LAContext>(given);

    // The process-wide provider (none, by default) is not asked.
    EXPECT_EQ(context->biometryType(), LABiometryType::faceID);
    EXPECT_TRUE(context->canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics));
    // Nothing was scripted on this provider, and it answers with success, which shows as an empty
    // error.
    EXPECT_EQ(context->evaluatePolicyAndWait(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Sign in"), std::nullopt);
    ASSERT_EQ(given->evaluations().size(), 1u);
    EXPECT_EQ(given->evaluations().front().localizedReason, "Sign in");

    // A context made without one takes the process-wide provider of that moment and keeps it.
    auto installed = std::make_shared<ScriptedUserPresenceProvider>();
    // Declared outside the block so that the context outlives the installation and can be
    // questioned after the default provider is back.
    std::shared_ptr<LAContext> madeWhileInstalled;
    {
        ScopedUserPresenceProvider scoped(installed);
        madeWhileInstalled = std::make_shared<LAContext>();
    }
    EXPECT_EQ(madeWhileInstalled->biometryType(), LABiometryType::touchID);
    // A context made after the block gets the default again, so the touchID answer above comes
    // from the provider the older context kept.
    EXPECT_EQ(std::make_shared<LAContext>()->biometryType(), LABiometryType::none);
}

TEST(LocalAuthentication, ContextPassesTheProvidersAnswersOn) {
    struct Case {
        const char* name;
        // The code the provider refuses with before anyone is asked, while outcome is its answer
        // to an evaluation. An empty value means success in both, and in expected too.
        std::optional<std::int64_t> canEvaluate;
        std::optional<std::int64_t> outcome;
        bool interactionNotAllowed;
        std::optional<std::int64_t> expected;
        bool asksUser;
    };
    const Case cases[] = {
        {"verified", std::nullopt, std::nullopt, false, std::nullopt, true},
        {"failed", std::nullopt, LAErrorAuthenticationFailed, false, LAErrorAuthenticationFailed, true},
        {"cancelled", std::nullopt, LAErrorUserCancel, false, LAErrorUserCancel, true},
        {"system cancel", std::nullopt, LAErrorSystemCancel, false, LAErrorSystemCancel, true},
        {"no passcode", LAErrorPasscodeNotSet, std::nullopt, false, LAErrorPasscodeNotSet, false},
        {"no finger enrolled", LAErrorBiometryNotEnrolled, std::nullopt, false, LAErrorBiometryNotEnrolled, false},
        {"may not ask", std::nullopt, std::nullopt, true, LAErrorNotInteractive, false},
        // A lock-out is reported as such even to a context that may not ask.
        {"locked out, may not ask", LAErrorBiometryLockout, std::nullopt, true, LAErrorBiometryLockout, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto presence = std::make_shared<ScriptedUserPresenceProvider>();
        presence->setCanEvaluate(LAPolicyDeviceOwnerAuthenticationWithBiometrics, c.canEvaluate);
        // Queued even for cases that must stop earlier. In "no passcode" the queued success is
        // never used: the refusal wins and no evaluation is recorded.
        presence->enqueueOutcome(c.outcome);
        ScopedUserPresenceProvider installed(presence);
        auto context = std::make_shared<LAContext>();
        context->setInteractionNotAllowed(c.interactionNotAllowed);

        // Depends on the provider alone. In "may not ask" this is still true although the
        // evaluation below fails with LAErrorNotInteractive, so a true answer does not promise
        // that evaluating will succeed.
        EXPECT_EQ(context->canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics), !c.canEvaluate);
        auto error = context->evaluatePolicyAndWait(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Sign in");
        EXPECT_EQ(error ? std::optional<std::int64_t>(error->code()) : std::nullopt, c.expected);
        EXPECT_EQ(presence->evaluations().size(), c.asksUser ? 1u : 0u);
    }
}

TEST(LocalAuthentication, InvalidatedContextRefusesAndForgetsItsCredential) {
    auto presence = std::make_shared<ScriptedUserPresenceProvider>();
    ScopedUserPresenceProvider installed(presence);
    auto context = std::make_shared<LAContext>();
    ASSERT_TRUE(context->setCredential(bytesFromString("pw"), LACredentialType::applicationPassword));
    // Establishes that the credential was held, without which its absence after invalidate would
    // prove nothing.
    EXPECT_TRUE(context->isCredentialSet(LACredentialType::applicationPassword));
    context->invalidate();
    EXPECT_FALSE(context->isCredentialSet(LACredentialType::applicationPassword));
    std::optional<Error> error;
    EXPECT_FALSE(context->canEvaluatePolicy(LAPolicyDeviceOwnerAuthentication, &error));
    EXPECT_EQ(error->code(), LAErrorInvalidContext);
    EXPECT_EQ(context->evaluatePolicyAndWait(LAPolicyDeviceOwnerAuthentication, "x")->code(), LAErrorInvalidContext);
    // Both refusals came from the context itself; the provider would have answered with success.
    EXPECT_TRUE(presence->evaluations().empty());
}

TEST(LocalAuthentication, EvaluatePolicyRepliesOnceOffTheCallingThread) {
    auto presence = std::make_shared<ScriptedUserPresenceProvider>();
    presence->enqueueOutcome(LAErrorUserCancel);
    ScopedUserPresenceProvider installed(presence);
    auto context = std::make_shared<LAContext>();
    context->setLocalizedReason("unlock touchID");

    // A promise takes one value and a second set_value throws, so a repeated reply would not pass
    // unnoticed.
    std::promise<std::pair<bool, std::optional<Error>>> replied;
    auto reply = replied.get_future();
    const auto caller = std::this_thread::get_id();
    std::thread::id replyThread;
    context->evaluatePolicy(LAPolicyDeviceOwnerAuthentication, "", [&](bool success, std::optional<Error> error) {
        // Stored before the promise is fulfilled. Waiting on the future orders this write before
        // the test's read, so the plain variable needs no lock.
        replyThread = std::this_thread::get_id();
        replied.set_value({success, std::move(error)});
    });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [success, error] = reply.get();
    EXPECT_FALSE(success);
    EXPECT_EQ(error->code(), LAErrorUserCancel);
    EXPECT_NE(replyThread, caller);
    EXPECT_EQ(presence->evaluations().at(0).localizedReason, "unlock touchID") << "the context's reason by default";
}

// Out-of-range durations are pulled to the nearest bound rather than refused: 1000 becomes the
// maximum and -1 becomes 0.
TEST(LocalAuthentication, ReuseDurationIsClamped) {
    auto context = std::make_shared<LAContext>();
    context->setTouchIDAuthenticationAllowableReuseDuration(1000);
    EXPECT_EQ(context->touchIDAuthenticationAllowableReuseDuration(),
              LATouchIDAuthenticationMaximumAllowableReuseDuration);
    context->setTouchIDAuthenticationAllowableReuseDuration(-1);
    EXPECT_EQ(context->touchIDAuthenticationAllowableReuseDuration(), 0);
}

}  // namespace
}  // namespace platform
