#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/PushChallenge.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

namespace velk::sdk {

// Fetches the push challenges an org keeps pending for one enrollment (at its push method's pending link) and
// turns each entry into a PushChallenge bound to that enrollment, so that challenges whose notification never
// arrived can still be shown and answered. Pulled challenges collect no plug-in signals: their signals manager
// has no plug-ins, so each integration a token asks for is answered with the not-initialised error record.
//
// Threads: a missing pending link completes at once on the caller's thread; otherwise the answer is read and the
// completion runs on the global default queue. One call fetches once; the completion runs exactly once.
// Identity class: make with std::make_shared.
class VelkTransactionPullChallenge : public VelkTransaction, public PullChallengeTransactionProtocol {
public:
    static constexpr const char* kPullFailedEvent = "Pull challenge failed";

    VelkTransactionPullChallenge(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
                                 AuthToken authenticationToken, std::shared_ptr<ServerAPIProtocol> restAPI,
                                 std::shared_ptr<PersistentStorageProtocol> storageManager,
                                 std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // The pending challenges in the org's order; entries that do not parse or lack a challenge context are
    // skipped with a warning. Errors: internalError "Failed to read update push token url" (no push method or
    // pending link), the server API's error, genericError "Server replied with empty response" or "Failed to
    // decode server payload".
    void pullChallenge(std::int64_t allowedClockSkewInSeconds,
                       AuthenticatorEnrollmentProtocol::PushChallengesCompletion completion) override;

    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment() const { return enrollment_; }

private:
    using Challenges = std::vector<std::shared_ptr<PushChallengeProtocol>>;

    std::optional<platform::Url> pendingLink() const;
    void fail(const DeviceAuthenticatorError& error,
              const AuthenticatorEnrollmentProtocol::PushChallengesCompletion& completion) const;
    // The challenges of the org's answer, or the error.
    platform::Result<Challenges, DeviceAuthenticatorError> challengesFrom(
        const std::shared_ptr<const HTTPURLResult>& result, std::int64_t allowedClockSkewInSeconds) const;

    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment_;
    const AuthToken authenticationToken_;
};

}  // namespace velk::sdk
