#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionDeleteEnrollment.h"
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"

namespace velk::sdk {

// The product's delete transaction: the enrollment's signed-nonce keys sign its authentication token, and its
// push keys only when it has no signed-nonce method. Everything else is the base's. Make with std::make_shared.
class QuarnelTransactionDeleteEnrollment : public SignedNonceFirstKeyTags<VelkTransactionDeleteEnrollment> {
public:
    using SignedNonceFirstKeyTags::SignedNonceFirstKeyTags;
};

}  // namespace velk::sdk
