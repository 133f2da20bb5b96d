#pragma once

#include <exception>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// An error the screens can show: the localisation key of its message, or none when nothing is shown to the user.
class PresentableError {
public:
    virtual ~PresentableError() = default;
    virtual std::optional<std::string> presentableMessageKey() const = 0;
};

// Why an account operation failed. As a platform error: the domain kDomain, the case's position in Kind as the
// code and the case's reason as the description.
class EnrollmentError : public platform::Error, public PresentableError {
public:
    enum class Kind {
        URL_PARSE_ERROR,
        BAD_URL,
        DATA_DECODE_ERROR,
        GENERIC_ENROLLMENT_ERROR,
        OIDC_SDK_CANNOT_INITIALIZE,
        OIDC_USER_CANCELLED,
        OIDC_ERROR,
        OIDC_ID_TOKEN_PAYLOAD_INVALID,
        UV_UPDATE_WITH_WRONG_USER,
        KPZ_PIPELINE_NOT_ENABLED,
        ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS,
        UNKNOWN_API_ERROR_CODE,
        ILLEGAL_DEVICE_STATE,
        COMPLIANCE_BIOMETRIC_KEY_REQUIRED,
        BIOMETRIC_USER_CANCELLED,
        LOGIN_WITH_WRONG_ACCOUNT,
        DUPLICATE_USER,
        INVALID_ACCOUNT,
    };

    static constexpr const char* kDomain = "Quarnel.EnrollmentError";

    // Implicit, so a case reads as its error where one is expected.
    EnrollmentError(Kind kind);

    Kind kind() const { return kind_; }
    // The case's fixed English text ("bad url", "oidc user cancelled", ...).
    std::string reason() const;
    // "weCouldntFindYourSignInURL" and the like; none for OIDC_USER_CANCELLED, whose sign-in the user ended.
    std::optional<std::string> presentableMessageKey() const override;

    // The enrollment failure a device-SDK error stands for, after logging the error's printed form at error level
    // under "Enrollment" (log may be null). A server failure goes by the org's error code: a deleted user or a
    // suspended user or device is ILLEGAL_DEVICE_STATE, a missing biometric key COMPLIANCE_BIOMETRIC_KEY_REQUIRED,
    // any other code or none UNKNOWN_API_ERROR_CODE; a policy without methods to enroll is
    // ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS; every other error GENERIC_ENROLLMENT_ERROR.
    static EnrollmentError fromDeviceAuthenticatorError(const std::exception& error,
                                                        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log);

    bool operator==(const EnrollmentError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

const char* toString(EnrollmentError::Kind kind);

}  // namespace quarnel
