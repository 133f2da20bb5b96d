/*
 * Turns each request of an enrollment into a new concrete transaction, returned through its
 * interface so that callers need not know the class behind it. The factory keeps no state and only
 * constructs: starting the transaction is left to the caller.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkEnrollmentTransactionFactory.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPullChallenge.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushTokenUpdate.h"

namespace velk::sdk {

std::shared_ptr<EnrollTransactionProtocol> VelkEnrollmentTransactionFactory::makeEnrollTransaction(
    EnrollTransactionParameters parameters) {
    return std::make_shared<VelkTransactionEnroll>(std::move(parameters));
}

std::shared_ptr<EnrollTransactionProtocol> VelkEnrollmentTransactionFactory::makePushTokenUpdateTransaction(
    EnrollTransactionParameters parameters) {
    return std::make_shared<VelkTransactionPushTokenUpdate>(std::move(parameters));
}

std::shared_ptr<PullChallengeTransactionProtocol> VelkEnrollmentTransactionFactory::makePullChallengeTransaction(
    PullChallengeTransactionParameters parameters) {
    // The other two transactions take their parameters whole, while this constructor takes them
    // one by one. Each field is moved from once, and the bundle is not used afterwards.
    return std::make_shared<VelkTransactionPullChallenge>(
        std::move(parameters.enrollment), std::move(parameters.authenticationToken), std::move(parameters.restAPI),
        std::move(parameters.storageManager), std::move(parameters.cryptoManager), std::move(parameters.logger));
}

}  // namespace velk::sdk
