#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

namespace velk::sdk {

// Removes one enrollment of this device from its org: an authenticated DELETE of the enrollment, and the
// outcome. It stores and deletes nothing on the device; whoever runs it decides what to remove there afterwards.
// A failed delete changes nothing and can be tried again with a new transaction.
//
// The request carries the caller's access token ("Bearer") when there is one; otherwise an authentication token
// ("TKWS") signed with the enrollment's keys (see VelkTransaction), which may ask the user when the enrollment
// has a user-verification key.
//
// Threads: with an access token the request leaves from the caller's thread; without one, from the signing
// queue. The completion runs on the server API's delivery queue, or where a failure was found.
class VelkTransactionDeleteEnrollment : public VelkTransaction {
public:
    // No error on success; exactly one call.
    using Completion = std::function<void(std::optional<DeviceAuthenticatorError>)>;

    VelkTransactionDeleteEnrollment(std::shared_ptr<AuthenticatorEnrollment> enrollmentToDelete,
                                    std::optional<std::string> accessToken, std::shared_ptr<ServerAPIProtocol> restAPI,
                                    std::shared_ptr<PersistentStorageProtocol> storageManager,
                                    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                    std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // Sends the delete request. Any answer without an error counts as success, whatever its body. Failures: the
    // authentication token's (VelkTransaction), an enrollment id that cannot stand as one path segment
    // (internalError), and the server API's.
    void deleteEnrollment(Completion onCompletion);

    const std::shared_ptr<AuthenticatorEnrollment>& enrollmentToDelete() const { return enrollmentToDelete_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::string& logEventName() const { return logEventName_; }

private:
    void send(const platform::Url& url, const ServerAPIToken& token, Completion onCompletion);
    void fail(DeviceAuthenticatorError error, const Completion& onCompletion) const;

    const std::shared_ptr<AuthenticatorEnrollment> enrollmentToDelete_;
    const std::optional<std::string> accessToken_;
    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::string logEventName_ = "DeleteTransaction";
};

}  // namespace velk::sdk
