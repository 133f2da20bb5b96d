/*
 * Carries the application's choice of enrollment back to the transaction that asked for it. The
 * constructor stores the candidates, the login hint and the completion closure, and select() hands
 * the choice to that closure once the base class grants the claim.
 */
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"

namespace velk::sdk {

RemediationStepSelectAccount::RemediationStepSelectAccount(Enrollments foundAuthenticators,
                                                           std::optional<std::string> loginHint,
                                                           std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                           Closure defaultProcessClosure,
                                                           CompletionClosure completionClosure)
    : RemediationStep(std::move(logger), std::move(defaultProcessClosure)),
      foundAuthenticators_(std::move(foundAuthenticators)),
      loginHint_(std::move(loginHint)),
      completionClosure_(std::move(completionClosure)) {}

void RemediationStepSelectAccount::select(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment) {
    // A refused claim returns before the log line, so the closure is left alone and the choice is
    // dropped.
    if (!claimAnswer(logEventName_, "select")) return;
    VELK_LOG_INFO(logger(), logEventName_, "Select method is called");
    answer(completionClosure_, std::move(enrollment));
}

}  // namespace velk::sdk
