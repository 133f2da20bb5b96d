#pragma once

#include <memory>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"

namespace velk::sdk {

// The transactions an enrollment starts on itself: a re-enrolment is a VelkTransactionEnroll (push methods, the
// base rule of keys), a push-token update a VelkTransactionPushTokenUpdate, a pull of pending push challenges a
// VelkTransactionPullChallenge. The set-up registers one with EnrollmentTransactionFactory::setShared.
class VelkEnrollmentTransactionFactory : public EnrollmentTransactionFactory {
public:
    std::shared_ptr<EnrollTransactionProtocol> makeEnrollTransaction(EnrollTransactionParameters parameters) override;
    std::shared_ptr<EnrollTransactionProtocol> makePushTokenUpdateTransaction(
        EnrollTransactionParameters parameters) override;
    std::shared_ptr<PullChallengeTransactionProtocol> makePullChallengeTransaction(
        PullChallengeTransactionParameters parameters) override;
};

}  // namespace velk::sdk
