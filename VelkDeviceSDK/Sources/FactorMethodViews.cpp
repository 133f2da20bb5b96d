#include "VelkDeviceSDK/Sources/FactorMethodViews.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Sources/PushMethod.h"
#include "VelkDeviceSDK/Sources/SignedNonceMethod.h"
#include "VelkDeviceSDK/Sources/TOTPMethod.h"

namespace velk::sdk {

namespace {

// The view of the first factor of class F in list order, or null.
template <class View, class F>
std::shared_ptr<View> viewOfFirst(const EnrollmentMethodViews::Factors& factors) {
    auto match = firstFactor<F>(factors);
    return match ? std::make_shared<View>(std::move(match)) : nullptr;
}

}  // namespace

std::shared_ptr<const EnrollmentMethodViews> FactorMethodViews::shared() {
    // Never destroyed: enrollments may outlive the statics of this file.
    static const auto* views = new std::shared_ptr<const EnrollmentMethodViews>(std::make_shared<FactorMethodViews>());
    return *views;
}

std::shared_ptr<PushMethod> FactorMethodViews::pushMethod(const Factors& factors) const {
    return viewOfFirst<PushMethod, VelkFactorPush>(factors);
}

std::shared_ptr<SignedNonceMethod> FactorMethodViews::signedNonceMethod(const Factors& factors) const {
    return viewOfFirst<SignedNonceMethod, VelkFactorSignedNonce>(factors);
}

std::shared_ptr<TOTPMethod> FactorMethodViews::totpMethod(const Factors& factors) const {
    return viewOfFirst<TOTPMethod, VelkFactorTOTP>(factors);
}

}  // namespace velk::sdk
