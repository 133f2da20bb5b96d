#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"

namespace quarnel {

// What the enrollment manager asks of the device SDK's facade: whether it is set up, its stored enrollments, and
// the operations that change an enrollment at the org. Completions run where the facade delivers them.
class DeviceSDKFacadeProtocol {
public:
    using Enrollment = std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>;
    using EnrollmentCompletion = velk::sdk::VelkAuthenticator::EnrollmentCompletion;
    using DeleteCompletion = velk::sdk::VelkAuthenticator::DeleteCompletion;

    virtual ~DeviceSDKFacadeProtocol() = default;

    virtual bool isInitialized() const = 0;
    // Empty while the SDK is not set up.
    virtual std::vector<Enrollment> storedEnrollments() const = 0;
    // A new enrollment for the user of the access token, with a user-verification key when asked.
    virtual void enroll(const platform::Url& orgURL, const std::string& accessToken, bool enableUserVerification,
                        EnrollmentCompletion onCompletion) = 0;
    virtual void turnOnUserVerification(const Enrollment& enrollment, velk::sdk::BiometricEnrollmentSettings biometrics,
                                        std::optional<std::string> accessToken, EnrollmentCompletion onCompletion) = 0;
    virtual void turnOffUserVerification(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                         EnrollmentCompletion onCompletion) = 0;
    // Deletes at the org, with the access token or else the enrollment's own credentials, then on the device.
    virtual void removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                  DeleteCompletion onCompletion) = 0;
};

// The device SDK's facade behind that protocol. Operations start on the global queue, since
// reading a device key may wait for the user; their completions run where the facade delivers them.
class VelkAuthenticatorFacade : public DeviceSDKFacadeProtocol {
public:
    explicit VelkAuthenticatorFacade(std::shared_ptr<velk::sdk::VelkAuthenticator> facade);

    bool isInitialized() const override;
    std::vector<Enrollment> storedEnrollments() const override;
    void enroll(const platform::Url& orgURL, const std::string& accessToken, bool enableUserVerification,
                EnrollmentCompletion onCompletion) override;
    void turnOnUserVerification(const Enrollment& enrollment, velk::sdk::BiometricEnrollmentSettings biometrics,
                                std::optional<std::string> accessToken, EnrollmentCompletion onCompletion) override;
    void turnOffUserVerification(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                 EnrollmentCompletion onCompletion) override;
    void removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                          DeleteCompletion onCompletion) override;

private:
    const std::shared_ptr<velk::sdk::VelkAuthenticator> facade_;
};

}  // namespace quarnel
