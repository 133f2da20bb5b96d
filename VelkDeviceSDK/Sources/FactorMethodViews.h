#pragma once

#include <memory>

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

// The first factor of class F in list order, or null.
template <class F>
std::shared_ptr<F> firstFactor(const EnrollmentMethodViews::Factors& factors) {
    for (const auto& factor : factors) {
        if (auto match = std::dynamic_pointer_cast<F>(factor)) return match;
    }
    return nullptr;
}

}  // namespace velk::sdk
