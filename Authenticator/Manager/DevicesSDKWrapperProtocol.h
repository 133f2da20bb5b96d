#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The application's everyday tasks on the device SDK's facade, as its services hold them.
class DevicesSDKWrapperProtocol {
public:
    using PolicyCompletion = std::function<void(std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>,
                                                std::optional<velk::sdk::DeviceAuthenticatorError>)>;

    virtual ~DevicesSDKWrapperProtocol() = default;

    // Sets the device SDK up (again) with the application's values, logging through the logger from now on. A
    // failed set-up is logged and returned; callers may go on without it.
    virtual std::optional<velk::sdk::DeviceAuthenticatorError> initializeSDK(
        std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) = 0;

    // Deletes the enrollment at the org with the access token, then on the device. Exactly one callback runs, on
    // the SDK's thread: onCancel when the user cancelled the local authentication the device key needed, onError
    // for any other failure (logged), onSuccess otherwise.
    virtual void deleteEnrollment(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment,
                                  const std::string& accessToken, std::function<void()> onSuccess,
                                  std::function<void()> onError, std::function<void()> onCancel) = 0;

    // The first stored enrollment, in the SDK's order, whose user identifier is exactly userId (letter case
    // counts); null when there is none. Reads the SDK's storage (and may wait on it): off the main queue.
    virtual std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment(
        const std::string& userId) = 0;
    // The same read for the main queue: it runs where it may wait, and its one answer comes on the main queue (null
    // too when the storage cannot be read). An implementation whose reads never wait (a test's) may keep this one,
    // which reads and answers at once.
    using EnrollmentCompletion =
        std::function<void(std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>)>;
    virtual void readEnrollment(const std::string& userId, EnrollmentCompletion completion) {
        completion(enrollment(userId));
    }

    // Deletes the user's enrollment from this device only; the org is not told. False, logged, when there is no
    // enrollment or the storage fails.
    virtual bool deleteEnrollmentForUserId(const std::string& userId) = 0;

    // The current authenticator policy of the org of the user's enrollment, with the SDK's error when the download
    // failed. Without an enrollment the completion runs with no policy and internalError "could not retrieve
    // enrollment". Any thread: the enrollment is not read on the calling thread.
    virtual void downloadOrgUVSettingWithUserId(const std::string& userId, PolicyCompletion onCompletion) = 0;
};

}  // namespace quarnel
