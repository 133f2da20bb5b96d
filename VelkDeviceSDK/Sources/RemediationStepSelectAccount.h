#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"

namespace velk::sdk {

// Asks which of the found enrollments the challenge is for; the login hint may preselect one.
class RemediationStepSelectAccount : public RemediationStep {
public:
    using Enrollments = std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>>;
    // The chosen enrollment, or null for none.
    using CompletionClosure = platform::OnceCallback<void(std::shared_ptr<AuthenticatorEnrollmentProtocol>)>;

    RemediationStepSelectAccount(Enrollments foundAuthenticators, std::optional<std::string> loginHint,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                 Closure defaultProcessClosure, CompletionClosure completionClosure);

    // In the order the transaction gave them.
    const Enrollments& foundAuthenticators() const { return foundAuthenticators_; }
    void setFoundAuthenticators(Enrollments enrollments) { foundAuthenticators_ = std::move(enrollments); }
    const std::optional<std::string>& loginHint() const { return loginHint_; }
    const std::string& logEventName() const { return logEventName_; }

    // Logs "Select method is called" and resumes the transaction with the choice unchanged (null: none); first
    // answer only.
    void select(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment);

private:
    Enrollments foundAuthenticators_;
    const std::optional<std::string> loginHint_;
    CompletionClosure completionClosure_;
    const std::string logEventName_ = "SelectAccountEvent";
};

}  // namespace velk::sdk
