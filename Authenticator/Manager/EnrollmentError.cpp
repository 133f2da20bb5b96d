/*
 * Keeps the texts of the enrollment failures in one constant table and turns device-SDK errors
 * into those failures. The constructor, reason(), presentableMessageKey() and toString() find
 * their row through texts(), with the numeric value of Kind as the index, so the enum and the
 * table have to change together. fromDeviceAuthenticatorError() logs an exception, picks a Kind
 * for it and leaves server failures to kindOfServerFailure().
 */
#include "Authenticator/Manager/EnrollmentError.h"

#include <array>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace quarnel {

namespace {

using Kind = EnrollmentError::Kind;

// The pointers refer to string literals, so what toString() hands out stays valid for the whole
// run.
struct CaseTexts {
    const char* name;
    const char* reason;
    const char* messageKey;  // null: nothing is shown
};

constexpr const char* kSomethingWentWrong = "somethingWentWrongPleaseTryAgain";

// In the order of Kind: a case's position is its code.
constexpr std::array<CaseTexts, 18> kCases{{
    {"URL_PARSE_ERROR", "Url parse error", "weCouldntFindYourSignInURL"},
    {"BAD_URL", "bad url", "weCouldntFindYourSignInURL"},
    {"DATA_DECODE_ERROR", "Data decode error", kSomethingWentWrong},
    {"GENERIC_ENROLLMENT_ERROR", "generic enrollment error", kSomethingWentWrong},
    {"OIDC_SDK_CANNOT_INITIALIZE", "cannot initialize oidc sdk", kSomethingWentWrong},
    {"OIDC_USER_CANCELLED", "oidc user cancelled", nullptr},
    {"OIDC_ERROR", "generic oidc error", kSomethingWentWrong},
    {"OIDC_ID_TOKEN_PAYLOAD_INVALID", "oidc id token payload invalid", kSomethingWentWrong},
    {"UV_UPDATE_WITH_WRONG_USER", "wrong user attempted for uv update", kSomethingWentWrong},
    {"KPZ_PIPELINE_NOT_ENABLED", "kpz pipeline not enabled",
     "yourOrganizationDoesntSupportQuarnelForMacOSContactYourITAdministrator"},
    {"ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS", "org does not support enrollable factors", kSomethingWentWrong},
    {"UNKNOWN_API_ERROR_CODE", "unknown api error code", kSomethingWentWrong},
    {"ILLEGAL_DEVICE_STATE", "illegal device state", kSomethingWentWrong},
    {"COMPLIANCE_BIOMETRIC_KEY_REQUIRED", "biometric key required for enrollment", kSomethingWentWrong},
    {"BIOMETRIC_USER_CANCELLED", "user cancelled biometric request", kSomethingWentWrong},
    {"LOGIN_WITH_WRONG_ACCOUNT", "user attempted login with incorrect account", kSomethingWentWrong},
    {"DUPLICATE_USER", "user already has an existing enrollment", "youveAlreadyAddedThatAccount"},
    {"INVALID_ACCOUNT", "invalid account",
     "yourDeviceOrAccountWasInvalidatedForUseOnQuarnelIfThisIsUnexpectedContactYourAdministratorForHelp"},
}};

// OIDC_USER_CANCELLED has the value 5 and so gets the sixth row, whose messageKey is null. at()
// throws std::out_of_range for a case appended to Kind without a row; a case inserted midway
// without one takes its neighbour's texts instead and shifts those after it.
const CaseTexts& texts(Kind kind) { return kCases.at(static_cast<std::size_t>(kind)); }

Kind kindOfServerFailure(const velk::sdk::DeviceAuthenticatorError& error) {
    using Code = velk::sdk::ServerErrorCode::Kind;
    const auto& model = error.errorModel();
    // The model and its code can each be absent, and the model has to be tested first because the
    // code is read through it.
    if (!model || !model->errorCode) return Kind::UNKNOWN_API_ERROR_CODE;
    switch (model->errorCode->kind()) {
        case Code::userDeleted:
        case Code::deviceSuspended:
        case Code::userSuspended:
            return Kind::ILLEGAL_DEVICE_STATE;
        case Code::biometricKeyEnrollmentComplianceError:
            return Kind::COMPLIANCE_BIOMETRIC_KEY_REQUIRED;
        default:
            return Kind::UNKNOWN_API_ERROR_CODE;
    }
}

}  // namespace

// The base is initialised before kind_, so the lookup uses the parameter and not the member.
EnrollmentError::EnrollmentError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), texts(kind).reason), kind_(kind) {}

std::string EnrollmentError::reason() const { return texts(kind_).reason; }

std::optional<std::string> EnrollmentError::presentableMessageKey() const {
    const char* key = texts(kind_).messageKey;
    // A std::string must not be built from a null pointer, so the null key becomes nullopt before
    // the conversion in the return.
    if (key == nullptr) return std::nullopt;
    return key;
}

EnrollmentError EnrollmentError::fromDeviceAuthenticatorError(
    const std::exception& error, const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    using SdkKind = velk::sdk::DeviceAuthenticatorError::Kind;
    // The pointer form of dynamic_cast gives null for any other exception type instead of
    // throwing; such an error is still logged, by its what().
    const auto* sdkError = dynamic_cast<const velk::sdk::DeviceAuthenticatorError*>(&error);
    VELK_LOG_ERROR(log, "Enrollment", sdkError ? sdkError->debugDescription() : std::string(error.what()));
    if (sdkError == nullptr) return Kind::GENERIC_ENROLLMENT_ERROR;
    switch (sdkError->kind()) {
        case SdkKind::serverAPIError:
            return kindOfServerFailure(*sdkError);
        case SdkKind::noVerificationMethodsToEnroll:
            return Kind::ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS;
        default:
            return Kind::GENERIC_ENROLLMENT_ERROR;
    }
}

const char* toString(EnrollmentError::Kind kind) { return texts(kind).name; }

}  // namespace quarnel
