/*
 * Maps the signal names an org asks for to enum cases, and hands the application's collected
 * signals back to the waiting transaction. The constructor filters the names through
 * requestedDeviceSignalFromName(), and provide() later moves the signals into the completion
 * closure.
 */
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"

#include "Platform/HttpSyntax.h"

namespace velk::sdk {

using platform::http_syntax::equalsIgnoringCase;

std::optional<VelkRequestedDeviceSignals> requestedDeviceSignalFromRawValue(int rawValue) {
    // The numbers repeat the enumerators' declared values, so a case added to the enum needs its
    // own line here too.
    switch (rawValue) {
        case 0:
            return VelkRequestedDeviceSignals::deviceAttestation;
        case 1:
            return VelkRequestedDeviceSignals::appManaged;
        default:
            return std::nullopt;
    }
}

std::optional<VelkRequestedDeviceSignals> requestedDeviceSignalFromName(std::string_view name) {
    if (equalsIgnoringCase(name, "DEVICEATTESTATION")) return VelkRequestedDeviceSignals::deviceAttestation;
    if (equalsIgnoringCase(name, "APPMANAGED")) return VelkRequestedDeviceSignals::appManaged;
    return std::nullopt;
}

RemediationStepSignalsRequested::RemediationStepSignalsRequested(
    const std::optional<std::vector<std::string>>& requestedSignalNames,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, Closure defaultProcessClosure,
    CompletionClosure completionClosure)
    : RemediationStep(std::move(logger), std::move(defaultProcessClosure)),
      completionClosure_(std::move(completionClosure)) {
    // An absent list counts as an empty one, and repeats are kept: "appManaged", "other",
    // "APPMANAGED" gives appManaged twice.
    for (const auto& name : requestedSignalNames.value_or(std::vector<std::string>{})) {
        if (const auto signal = requestedDeviceSignalFromName(name)) requestedDeviceSignals_.push_back(*signal);
    }
}

void RemediationStepSignalsRequested::provide(std::optional<DeviceSignals> signals) {
    if (!claimAnswer(logEventName_, "provide")) return;
    VELK_LOG_INFO(logger(), logEventName_, "Provide method is called");
    answer(completionClosure_, std::move(signals));
}

}  // namespace velk::sdk
