/*
 * Decides which of the methods offered by the server become enrolling factors: signed nonce does,
 * the others give none. When an enrollment is being updated, the key tags of its first
 * signed-nonce method are handed to the new factor.
 */
#include "VelkDeviceSDK/Sources/QuarnelTransactionEnroll.h"

#include "VelkDeviceSDK/Sources/FactorMethodViews.h"

namespace velk::sdk {

std::vector<EnrollingFactor> QuarnelTransactionEnroll::enrollFactors() {
    return enrollMethods([this](const MethodResponseModel& method) -> std::optional<EnrollingFactor> {
        switch (method.type.kind()) {
            case AuthenticatorMethod::Kind::signedNonce:
                return enrollSignedNonceFactor(method);
            case AuthenticatorMethod::Kind::push:
            case AuthenticatorMethod::Kind::totp:
                // Push and TOTP are known kinds and are passed over without a log entry, while an
                // unknown kind breaks out of the switch to the error log below.
                return std::nullopt;
            case AuthenticatorMethod::Kind::unknown:
                break;
        }
        VELK_LOG_ERROR(logger(), logEventName(), "Unknown authenticatorType");
        return std::nullopt;
    });
}

EnrollingFactor QuarnelTransactionEnroll::enrollSignedNonceFactor(const MethodResponseModel& serverMethod) {
    VELK_LOG_INFO(logger(), logEventName(), "Enrolling signed nonce factor");
    std::optional<std::string> proofOfPossessionTag;
    std::optional<std::string> userVerificationTag;
    // Both tags stay empty for a new enrollment and for an update without a signed-nonce method.
    // An existing method may itself lack a user-verification tag.
    if (enrollmentToUpdate()) {
        if (const auto existing = firstSignedNonceMethod(*enrollmentToUpdate())) {
            proofOfPossessionTag = existing->factorData()->proofOfPossessionKeyTag();
            userVerificationTag = existing->factorData()->userVerificationKeyTag();
        }
    }
    return makeEnrollingFactor(serverMethod.type, proofOfPossessionTag, userVerificationTag, std::nullopt);
}

std::shared_ptr<const EnrollmentMethodViews> QuarnelTransactionEnroll::methodViews() const {
    return FactorMethodViews::shared();
}

}  // namespace velk::sdk
