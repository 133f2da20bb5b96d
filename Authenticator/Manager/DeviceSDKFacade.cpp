#include "Authenticator/Manager/DeviceSDKFacade.h"

#include <utility>

#include "Authenticator/Manager/DevicesSDkWrapper.h"

namespace quarnel {

VelkAuthenticatorFacade::VelkAuthenticatorFacade(std::shared_ptr<velk::sdk::VelkAuthenticator> facade)
    : facade_(std::move(facade)) {}

bool VelkAuthenticatorFacade::isInitialized() const { return facade_->isInitialized(); }

std::vector<DeviceSDKFacadeProtocol::Enrollment> VelkAuthenticatorFacade::storedEnrollments() const {
    return facade_->storedEnrollments();
}

void VelkAuthenticatorFacade::enroll(const platform::Url& orgURL, const std::string& accessToken,
                                     bool enableUserVerification, EnrollmentCompletion onCompletion) {
    DevicesSDkWrapper::enroll(orgURL, accessToken, enableUserVerification, std::move(onCompletion), facade_);
}

void VelkAuthenticatorFacade::turnOnUserVerification(const Enrollment& enrollment,
                                                     velk::sdk::BiometricEnrollmentSettings biometrics,
                                                     std::optional<std::string> accessToken,
                                                     EnrollmentCompletion onCompletion) {
    facade_->turnOnUserVerification(enrollment, biometrics, std::move(accessToken), std::nullopt,
                                    std::move(onCompletion));
}

void VelkAuthenticatorFacade::turnOffUserVerification(const Enrollment& enrollment,
                                                      std::optional<std::string> accessToken,
                                                      EnrollmentCompletion onCompletion) {
    facade_->turnOffUserVerification(enrollment, std::move(accessToken), std::nullopt, std::move(onCompletion));
}

void VelkAuthenticatorFacade::removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                               DeleteCompletion onCompletion) {
    if (accessToken) return facade_->removeEnrollment(enrollment, *accessToken, std::move(onCompletion));
    facade_->removeEnrollment(enrollment, std::move(onCompletion));
}

}  // namespace quarnel
