#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkEnrollmentTransactionFactory.h"

#include <utility>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushTokenUpdate.h"

namespace velk::sdk {

namespace {

class UnsupportedPullChallengeTransaction : public PullChallengeTransactionProtocol {
public:
    void pullChallenge(std::int64_t /*allowedClockSkewInSeconds*/,
                       AuthenticatorEnrollmentProtocol::PushChallengesCompletion completion) override {
        completion(
            platform::Result<std::vector<std::shared_ptr<PushChallengeProtocol>>, DeviceAuthenticatorError>::failure(
                DeviceAuthenticatorError::internalError("Pull challenge is not supported")));
    }
};

}  // namespace

std::shared_ptr<EnrollTransactionProtocol> VelkEnrollmentTransactionFactory::makeEnrollTransaction(
    EnrollTransactionParameters parameters) {
    return std::make_shared<VelkTransactionEnroll>(std::move(parameters));
}

std::shared_ptr<EnrollTransactionProtocol> VelkEnrollmentTransactionFactory::makePushTokenUpdateTransaction(
    EnrollTransactionParameters parameters) {
    return std::make_shared<VelkTransactionPushTokenUpdate>(std::move(parameters));
}

std::shared_ptr<PullChallengeTransactionProtocol> VelkEnrollmentTransactionFactory::makePullChallengeTransaction(
    PullChallengeTransactionParameters /*parameters*/) {
    return std::make_shared<UnsupportedPullChallengeTransaction>();
}

}  // namespace velk::sdk
