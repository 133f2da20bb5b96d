#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/PushChallenge.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPossessionChallenge.h"

namespace velk::sdk {

// The answer to one push challenge. The engine drives the run; this class takes the enrollment the push was
// matched to and validates the token against that enrollment's org, asks for consent only when the user has not
// answered yet, asks for no device signals, names the push method's keys, and lets the user's answer choose the
// key: an approval with user verification first signs with the user-verification key, anything else with the
// proof-of-possession key. A denied push is still signed and sent, saying so.
//
// Make with VelkTransactionPossessionChallengeBase::make<VelkTransactionPushChallenge>(pushChallenge); the push
// challenge's token is the transaction's challenge, so making it never fails on the token. Threads as the
// engine's.
class VelkTransactionPushChallenge : public VelkTransactionPossessionChallengeBase {
public:
    static constexpr const char* kPushFailedEvent = "Push transaction failed";

    VelkTransactionPushChallenge(ConstructionKey key, std::shared_ptr<PushChallenge> pushChallenge);

    const std::shared_ptr<PushChallenge>& pushChallenge() const { return pushChallenge_; }

protected:
    void handleSelectAccountStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue) override;
    void handleUserConsentStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue) override;
    void handleDeviceSignalsStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue) override;
    void postRemediationMessage(const std::string& message, RemediationStepMessageReasonType reason,
                                const DeviceAuthenticatorError& error, const ContextRef& transactionContext) override;
    void tryReadUserVerificationKey(const std::string& keyTag,
                                    std::optional<UserVerificationChallengeRequirement> userVerificationType,
                                    const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                    const IdentityStepClosure& onIdentityStep, KeyCompletion onCompletion) override;
    std::shared_ptr<const VelkBindJWT> parseChallengeRequest(const std::string& challengeRequest) override;
    void signJWTAndSendRequest(const ContextRef& transactionContext, KeyRequirements keysRequirements) override;
    std::optional<std::string> getProofOfPossessionKeyTag(VelkBindJWT::MethodType methodType,
                                                          const AuthenticatorEnrollment& enrollment) override;
    std::optional<std::string> getUserVerificationKeyTag(VelkBindJWT::MethodType methodType,
                                                         const AuthenticatorEnrollment& enrollment) override;
    std::optional<std::string> getMethodEnrollmentId(const AuthenticatorEnrollment& enrollment) override;

private:
    // The push method the key tags come from, after the method-type check; logs why there is none.
    std::shared_ptr<VelkFactorPush> pushMethodFor(VelkBindJWT::MethodType methodType,
                                                  const AuthenticatorEnrollment& enrollment) const;

    const std::shared_ptr<PushChallenge> pushChallenge_;
    // Set by the consent step's answer; read later in the same run, which follows it.
    bool consentAnswered_ = false;
};

}  // namespace velk::sdk
