/*
 * Ends a push token update by handing back the enrollment it was given, leaving the summary of the
 * org's answer unused.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushTokenUpdate.h"

namespace velk::sdk {

void VelkTransactionPushTokenUpdate::createEnrollmentAndSaveToStorage(const EnrollmentSummary& /*enrollmentSummary*/,
                                                                      Completion onCompletion) {
    // Checked first, so that success never carries a null enrollment.
    if (!enrollmentToUpdate()) {
        onCompletion(
            EnrollmentResult::failure(DeviceAuthenticatorError::internalError("No reference to enrollment object")));
        return;
    }
    onCompletion(EnrollmentResult::success(enrollmentToUpdate()));
}

}  // namespace velk::sdk
