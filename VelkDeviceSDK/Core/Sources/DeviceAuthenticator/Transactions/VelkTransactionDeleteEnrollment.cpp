/*
 * Sends one DELETE for an enrollment and reports the outcome through a single completion. The URL
 * is built first, so an unusable enrollment id ends the attempt before any token is signed. The
 * caller's access token goes straight to send; without one, the base class signs a token and its
 * callback goes on to send. Failures pass through fail, which logs them and then completes. The
 * callbacks share ownership of the transaction, so a shared_ptr must own it before
 * deleteEnrollment is called.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionDeleteEnrollment.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

VelkTransactionDeleteEnrollment::VelkTransactionDeleteEnrollment(
    std::shared_ptr<AuthenticatorEnrollment> enrollmentToDelete, std::optional<std::string> accessToken,
    std::shared_ptr<ServerAPIProtocol> restAPI, std::shared_ptr<PersistentStorageProtocol> storageManager,
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<VelkJWTGenerator> jwtGenerator,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkTransaction(std::nullopt, std::move(storageManager), std::move(cryptoManager), std::move(jwtGenerator),
                      std::move(logger)),
      enrollmentToDelete_(std::move(enrollmentToDelete)),
      accessToken_(std::move(accessToken)),
      restAPI_(std::move(restAPI)) {}

void VelkTransactionDeleteEnrollment::deleteEnrollment(Completion onCompletion) {
    VELK_LOG_INFO(logger(), logEventName_, "Running enrollment delete flow");
    // The org names the enrollment: its id may not point the request anywhere but at that enrollment.
    auto url = server_api_support::enrollmentURL(enrollmentToDelete_->orgURL(), enrollmentToDelete_->enrollmentId());
    if (url.isFailure()) {
        fail(url.error(), onCompletion);
        return;
    }
    // An access token takes precedence: on this path nothing is signed, so the enrollment's keys
    // are not touched.
    if (accessToken_) {
        send(url.value(), ServerAPIToken::accessToken(*accessToken_), std::move(onCompletion));
        return;
    }
    // The transaction stays alive until the token's completion has run.
    auto self = std::static_pointer_cast<VelkTransactionDeleteEnrollment>(shared_from_this());
    // The URL is copied into the closure because signing may finish after this function has
    // returned and its local result is gone.
    generateAuthenticationJWTString(
        enrollmentToDelete_, [self, url = url.value(), onCompletion = std::move(onCompletion)](
                                 std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error) {
            if (error) {
                self->fail(std::move(*error), onCompletion);
            } else if (!token) {
                // Neither a token nor an error came back; this still has to end in a completion,
                // so it is reported as an internalError.
                self->fail(DeviceAuthenticatorError::internalError("Failed to generate authentication token"),
                           onCompletion);
            } else {
                self->send(url, ServerAPIToken::authenticationToken(std::move(*token)), onCompletion);
            }
        });
}

void VelkTransactionDeleteEnrollment::send(const platform::Url& url, const ServerAPIToken& token,
                                           Completion onCompletion) {
    auto self = std::static_pointer_cast<VelkTransactionDeleteEnrollment>(shared_from_this());
    restAPI_->deleteAuthenticatorRequest(
        url, token,
        [self, onCompletion = std::move(onCompletion)](std::shared_ptr<const HTTPURLResult> result,
                                                       std::optional<DeviceAuthenticatorError> error) {
            if (error) {
                self->fail(std::move(*error), onCompletion);
            } else if (!result) {
                // A null result without an error counts as a failure; only a result object with no
                // error reaches the success branch.
                self->fail(DeviceAuthenticatorError::genericError("No valid response from server"), onCompletion);
            } else {
                VELK_LOG_INFO(self->logger(), self->logEventName_, "Delete has been successful");
                onCompletion(std::nullopt);
            }
        });
}

// The error is taken by value so that it can be logged first and then moved into the completion;
// the order of the two lines matters.
void VelkTransactionDeleteEnrollment::fail(DeviceAuthenticatorError error, const Completion& onCompletion) const {
    VELK_LOG_ERROR(logger(), logEventName_, error.debugDescription());
    onCompletion(std::move(error));
}

}  // namespace velk::sdk
