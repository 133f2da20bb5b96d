#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"

namespace velk::sdk {

// Tells the org an enrollment's new push token: the update road of the enroll transaction (push methods only,
// their keys reused, the token in the context), whose last step stores nothing and hands back the enrollment it
// was given. The caller keeps the token and records the outcome. Make with std::make_shared.
class VelkTransactionPushTokenUpdate : public VelkTransactionEnroll {
public:
    using VelkTransactionEnroll::VelkTransactionEnroll;

protected:
    // The org's answer is not kept: completes with the enrollment to update, or internalError "No reference to
    // enrollment object" without one.
    void createEnrollmentAndSaveToStorage(const EnrollmentSummary& enrollmentSummary, Completion onCompletion) override;
};

}  // namespace velk::sdk
