/*
 * Lets a single answer through for each step: process() claims the step first, and runs the
 * default closure only if the claim succeeds.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"

namespace velk::sdk {

namespace {
constexpr const char* kRemediationStepEvent = "RemediationStep";
}  // namespace

RemediationStep::RemediationStep(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                 Closure defaultProcessClosure)
    : logger_(std::move(logger)), defaultProcessClosure_(std::move(defaultProcessClosure)) {}

void RemediationStep::process() {
    if (!claimAnswer(kRemediationStepEvent, "process")) return;
    answer(defaultProcessClosure_);
}

bool RemediationStep::claimAnswer(std::string_view eventName, std::string_view operation) {
    // exchange() sets the flag and returns its old value in one atomic step, so of two racing
    // threads exactly one sees false and goes on.
    if (!answered_.exchange(true)) return true;
    VELK_LOG_WARNING(logger_, std::string(eventName),
                     std::string(operation) + " is called on a step that was already answered; ignored");
    return false;
}

}  // namespace velk::sdk
