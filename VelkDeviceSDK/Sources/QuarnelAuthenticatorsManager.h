#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/HttpTypes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Managers/_VelkAuthenticatorsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

namespace velk::sdk {

// The product's authenticators manager, the only one the facade builds: enrollments run the product's enroll
// transaction, deletions the product's delete transaction (both prefer the signed-nonce method's keys), and
// every sign-in challenge that reaches the device runs as a device-challenge transaction.
//
// A challenge is parsed first: a token that cannot be read completes at once with the error and raises no
// step. Then the application is asked for the account before the device signals (consent where the challenge
// asks for it). On the posting path the answer goes to the challenge's verification address and the org's answer
// is recorded on the chosen enrollment (its error code, or none); on the returning path (a single-sign-on
// credential request, whose requester answers the org itself) the signed token comes back and nothing is sent or
// recorded. Each completion runs exactly once, where the transaction finishes.
//
// Same threads and lifetime as the base. Make with std::make_shared.
class QuarnelAuthenticatorsManager : public _VelkAuthenticatorsManager {
public:
    using IdentityStepClosure = VelkTransaction::TransactionContext::IdentityStepClosure;
    // The verification exchange (absent when nothing was sent) and the error.
    using PostingCompletion =
        std::function<void(std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>)>;
    // The signed answer token, the error and the enrollment that answered.
    using ReturningCompletion = VelkTransaction::TransactionContext::CompletionClosure;

    using _VelkAuthenticatorsManager::_VelkAuthenticatorsManager;

    // Answers the challenge and posts the answer to the org.
    virtual void verifyDeviceChallenge(const std::string& request, std::optional<std::string> stateHandle,
                                       std::optional<platform::HttpHeaders> httpHeaders,
                                       std::optional<std::string> loginHint, IdentityStepClosure onIdentityStep,
                                       PostingCompletion onCompletion);
    // Answers the challenge and hands the signed token back instead of posting it.
    virtual void verifyDeviceChallenge(const std::string& request, std::optional<std::string> stateHandle,
                                       std::optional<platform::HttpHeaders> httpHeaders,
                                       IdentityStepClosure onIdentityStep, ReturningCompletion onCompletion);

    // What each binding event calls with its values and its completion step: names of the two operations above,
    // kept so that each event's call says which event it is. The events that post their answer (loopback,
    // redirect, universal link) differ only in which of the values they supply.
    void loopbackChallengeClosure(const std::string& request, std::optional<std::string> stateHandle,
                                  std::optional<platform::HttpHeaders> httpHeaders,
                                  std::optional<std::string> loginHint, IdentityStepClosure onIdentityStep,
                                  PostingCompletion completionStep);
    void ssoCredentialChallengeClosure(const std::string& request, std::optional<std::string> stateHandle,
                                       std::optional<platform::HttpHeaders> httpHeaders,
                                       IdentityStepClosure onIdentityStep, ReturningCompletion completionStep);
    void redirectChallengeClosure(const std::string& request, std::optional<std::string> stateHandle,
                                  std::optional<platform::HttpHeaders> httpHeaders,
                                  std::optional<std::string> loginHint, IdentityStepClosure onIdentityStep,
                                  PostingCompletion completionStep);
    void universalLinkChallengeClosure(const std::string& request, std::optional<std::string> stateHandle,
                                       std::optional<platform::HttpHeaders> httpHeaders,
                                       std::optional<std::string> loginHint, IdentityStepClosure onIdentityStep,
                                       PostingCompletion completionStep);

protected:
    std::shared_ptr<EnrollTransactionProtocol> makeEnrollTransaction(EnrollTransactionParameters parameters) override;
    std::shared_ptr<VelkTransactionDeleteEnrollment> makeDeleteTransaction(
        std::shared_ptr<AuthenticatorEnrollment> enrollment, std::optional<std::string> accessToken) override;
};

}  // namespace velk::sdk
