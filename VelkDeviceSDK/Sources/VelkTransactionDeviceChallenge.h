#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPossessionChallenge.h"
#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"

namespace velk::sdk {

// The answer to one sign-in challenge of the signed-nonce method, whichever binding event brought it. The engine
// drives the run; this class chooses the enrollment the challenge is for (asking the application when several
// fit), validates the challenge against that enrollment's org, asks for consent, device signals and user
// verification, and names the signed-nonce method's keys.
//
// Make with VelkTransactionPossessionChallengeBase::make<VelkTransactionDeviceChallenge>(...), which takes the
// engine's constructor arguments after the key. Threads as the engine's: hooks run on the thread that calls them.
class VelkTransactionDeviceChallenge : public VelkTransactionPossessionChallengeBase {
public:
    using VelkTransactionPossessionChallengeBase::VelkTransactionPossessionChallengeBase;

    // The chosen enrollment, or the error; exactly one call.
    using EnrollmentCompletion =
        std::function<void(std::shared_ptr<AuthenticatorEnrollment>, std::optional<DeviceAuthenticatorError>)>;

    // Chooses the enrollment of the challenge's org that the challenge is for: by the token's user id, by the
    // page's or the token's login hint, or by asking the application through onIdentityStep.
    void findAuthenticatorEnrollment(const VelkBindJWT& challengeRequest, const IdentityStepClosure& onIdentityStep,
                                     EnrollmentCompletion onCompletion);

    // The challenge as the application sees it, with the given login hint, else the token's.
    std::shared_ptr<SignedNonceChallenge> makeSignedNonceChallenge(std::optional<std::string> loginHint) const;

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
    std::optional<std::string> getProofOfPossessionKeyTag(VelkBindJWT::MethodType methodType,
                                                          const AuthenticatorEnrollment& enrollment) override;
    std::optional<std::string> getUserVerificationKeyTag(VelkBindJWT::MethodType methodType,
                                                         const AuthenticatorEnrollment& enrollment) override;
    std::optional<std::string> getMethodEnrollmentId(const AuthenticatorEnrollment& enrollment) override;

private:
    using Candidates = std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>>;

    void checkEnrollment(const ContextRef& transactionContext, RemediationRequirements appEventsQueue,
                         std::shared_ptr<AuthenticatorEnrollment> enrollment,
                         std::optional<DeviceAuthenticatorError> error);
    void selectWithHint(const VelkBindJWT& challengeRequest, const Candidates& candidates,
                        const std::optional<std::string>& hint, const IdentityStepClosure& onIdentityStep,
                        const EnrollmentCompletion& onCompletion);
    void askForAccount(const VelkBindJWT& challengeRequest, const Candidates& candidates,
                       std::optional<std::string> hint, const IdentityStepClosure& onIdentityStep,
                       const EnrollmentCompletion& onCompletion);
    void accountNotFound(const VelkBindJWT& challengeRequest, const EnrollmentCompletion& onCompletion) const;
    // The signed-nonce method the key tags come from, after the method-type check; logs why there is none.
    std::shared_ptr<VelkFactorSignedNonce> signedNonceMethodFor(VelkBindJWT::MethodType methodType,
                                                                const AuthenticatorEnrollment& enrollment) const;
};

}  // namespace velk::sdk
