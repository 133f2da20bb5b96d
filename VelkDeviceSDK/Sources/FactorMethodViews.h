#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentMethodViews.h"

namespace velk::sdk {

// The method views of the SDK's own factor classes: push, signed nonce and one-time password.
class FactorMethodViews final : public EnrollmentMethodViews {
public:
    // The one instance the product's stores give their enrollments.
    static std::shared_ptr<const EnrollmentMethodViews> shared();

    std::shared_ptr<PushMethod> pushMethod(const Factors& factors) const override;
    std::shared_ptr<SignedNonceMethod> signedNonceMethod(const Factors& factors) const override;
    std::shared_ptr<TOTPMethod> totpMethod(const Factors& factors) const override;
};

}  // namespace velk::sdk
