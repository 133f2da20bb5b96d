#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Sources/QuarnelAuthenticatorsManager.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// A sign-in challenge that has reached the device, with the means to answer whoever brought it. The application
// gets one from VelkBindingEventFactory and calls handle() once: the challenge runs as a device challenge through
// the facade's authenticators manager, the application answers its questions through onIdentityStep, and when the
// run has ended the event answers its requester (where it has one to answer) and then calls onCompletion.
//
// An event keeps itself alive until its completion has run: handle() hands the manager a completion step that
// holds the event. Events are made with the facade set up; they hold no locks and serve one request. The completion
// runs on whatever queue the run ends on.
class VelkBindingEvent : public std::enable_shared_from_this<VelkBindingEvent> {
public:
    using IdentityStepClosure = QuarnelAuthenticatorsManager::IdentityStepClosure;
    // No error: the challenge was answered.
    using CompletionClosure = std::function<void(std::optional<DeviceAuthenticatorError>)>;

    static constexpr const char* kNotImplementedMessage = "Handle method is not implemented";
    static constexpr const char* kEmptyResponseMessage = "Received empty http response for authorization request.";

    virtual ~VelkBindingEvent() = default;
    VelkBindingEvent(const VelkBindingEvent&) = delete;
    VelkBindingEvent& operator=(const VelkBindingEvent&) = delete;

    // Each kind of event overrides this; here it only reports internalError "Handle method is not implemented".
    virtual void handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion);

    const std::shared_ptr<VelkAuthenticator>& authenticatorSDK() const { return authenticatorSDK_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

protected:
    VelkBindingEvent(std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : authenticatorSDK_(std::move(authenticatorSDK)), logger_(std::move(logger)) {}

    // The facade's manager; null only when the facade has lost its set-up since the event was made, which the
    // caller reports as a failure.
    std::shared_ptr<QuarnelAuthenticatorsManager> manager() const;
    static DeviceAuthenticatorError notInitialized();

    // The failure of a posted answer: the run's error, or an empty-response error when the run ended without one
    // and without the org's HTTP response; none when the org answered.
    static std::optional<DeviceAuthenticatorError> postingFailure(const std::shared_ptr<const HTTPURLResult>& result,
                                                                  const std::optional<DeviceAuthenticatorError>& error);
    // The completion step of the events without a requester of their own (loopback, universal link): it logs the
    // outcome under the event's name and reports it, and holds the event until it has run.
    QuarnelAuthenticatorsManager::PostingCompletion reportingCompletionStep(std::string logEventName,
                                                                            std::string finishedMessage,
                                                                            CompletionClosure onCompletion);

private:
    void finishPostedAnswer(const std::string& logEventName, const std::string& finishedMessage,
                            const std::shared_ptr<const HTTPURLResult>& result,
                            const std::optional<DeviceAuthenticatorError>& error,
                            const CompletionClosure& onCompletion) const;

    const std::shared_ptr<VelkAuthenticator> authenticatorSDK_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
