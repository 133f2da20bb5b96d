#pragma once

#include <memory>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"

namespace velk::sdk {

// The product's enroll transaction: it enrolls the org's signed-nonce methods (push and one-time-password
// methods are passed over), and the enrollment's signed-nonce keys sign its authentication tokens. The
// enrollments it makes answer the product's method lookups. Everything else is the base's. Make with
// std::make_shared.
class QuarnelTransactionEnroll : public SignedNonceFirstKeyTags<VelkTransactionEnroll> {
public:
    using SignedNonceFirstKeyTags::SignedNonceFirstKeyTags;

protected:
    std::vector<EnrollingFactor> enrollFactors() override;
    std::shared_ptr<const EnrollmentMethodViews> methodViews() const override;

    // One signed-nonce method, with the keys of the enrollment's first signed-nonce method when it has one.
    EnrollingFactor enrollSignedNonceFactor(const MethodResponseModel& serverMethod);
};

}  // namespace velk::sdk
