/*
 * Runs enrollments, deletions, policy downloads and push parsing on one set of services fixed at
 * construction. Enrollment and deletion each build a transaction, start it and finish the
 * bookkeeping in its completion, whereas policy calls go straight to the REST client. Failures
 * become a DeviceAuthenticatorError handed to the completion, but push parsing is synchronous and
 * throws instead. Completions may run after the calling method has returned, so their closures own
 * the objects they need.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Managers/_VelkAuthenticatorsManager.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationTokenBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"

namespace velk::sdk {

namespace {

// The completion of a transaction that must stay alive until it has finished; emptied when it runs, which
// breaks the cycle between the transaction and the closure it holds.
template <class Transaction>
struct PendingTransaction {
    // Null once the completion has taken the transaction out. Copies of the closure share one
    // holder, so emptying it releases the transaction for all of them.
    std::shared_ptr<Transaction> transaction;
};

}  // namespace

// The signals manager receives the member logger_, not the parameter, which has already been moved
// from by then. This depends on logger_ being declared before signalsManager_ in the class, since
// members are initialised in declaration order.
_VelkAuthenticatorsManager::_VelkAuthenticatorsManager(std::shared_ptr<ApplicationConfig> applicationConfig,
                                                       std::shared_ptr<PersistentStorageProtocol> storageManager,
                                                       std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                       std::shared_ptr<ServerAPIProtocol> restAPI,
                                                       std::shared_ptr<VelkJWKGenerator> jwkGenerator,
                                                       std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : logger_(std::move(logger)),
      restAPI_(std::move(restAPI)),
      cryptoManager_(std::move(cryptoManager)),
      storageManager_(std::move(storageManager)),
      jwkGenerator_(std::move(jwkGenerator)),
      jwtGenerator_(std::move(jwtGenerator)),
      signalsManager_(std::make_shared<SignalsManager>(nullptr, logger_)),
      applicationConfig_(std::move(applicationConfig)) {}

void _VelkAuthenticatorsManager::startEnrollment(EnrollmentContext context,
                                                 std::shared_ptr<AuthenticatorEnrollment> enrollmentToUpdate,
                                                 MetadataReceived onMetadataReceived,
                                                 EnrollmentCompletion onCompletion) {
    std::shared_ptr<AuthenticatorPolicyProtocol> policy;
    if (enrollmentToUpdate) {
        try {
            // A stored policy of another type makes the cast yield null, which is treated just
            // like having no stored policy.
            policy = std::dynamic_pointer_cast<AuthenticatorPolicy>(
                storageManager_->authenticatorPolicyForOrgId(enrollmentToUpdate->organization().id));
        } catch (const std::exception&) {
            // An update without a stored policy downloads the org's metadata anew.
        }
    }
    auto holder = std::make_shared<PendingTransaction<EnrollTransactionProtocol>>();
    holder->transaction = makeEnrollTransaction(
        EnrollTransactionParameters{storageManager_, cryptoManager_, restAPI_, std::move(context), enrollmentToUpdate,
                                    jwkGenerator_, jwtGenerator_, applicationConfig_, std::move(policy), logger_});
    // This second reference keeps the transaction alive if its completion runs before enroll
    // returns: the closure then empties the holder and drops its own reference while enroll is
    // still on the stack.
    auto transaction = holder->transaction;
    transaction->enroll(
        std::move(onMetadataReceived),
        [holder, enrollmentToUpdate, onCompletion = std::move(onCompletion)](EnrollmentResult result) {
            // Taking the transaction into a local breaks the ownership cycle yet keeps it alive
            // until rollback or cleanup below has run.
            const auto finished = std::move(holder->transaction);
            if (const auto* error = result.ifError()) {
                // A new enrollment that fails has no object to record the error on, so only an
                // update does this.
                if (enrollmentToUpdate) enrollmentToUpdate->recordServerStatus(*error);
                if (finished) finished->rollback();
            } else {
                if (auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(result.value())) {
                    enrollment->recordServerStatus(std::nullopt);
                }
                if (finished) finished->cleanupOnSuccess();
            }
            // The result is moved last because error points into it; rollback or cleanup is
            // therefore called before the caller hears of the outcome.
            onCompletion(std::move(result));
        });
}

void _VelkAuthenticatorsManager::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment,
                                                  std::optional<std::string> accessToken,
                                                  DeleteCompletion onCompletion) {
    auto toDelete = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment);
    // The cast also yields null for a null enrollment, so that case ends here with the same error.
    if (!toDelete) {
        onCompletion(DeviceAuthenticatorError::internalError("Invalid object type"));
        return;
    }
    // The enrollment is passed as a copy because the closure below needs it again for the local
    // deletion. Capturing shared_from_this requires that a shared_ptr already owns the manager;
    // otherwise it throws.
    auto transaction = makeDeleteTransaction(toDelete, std::move(accessToken));
    // The delete transaction keeps itself alive until it has completed; the manager is kept for the local
    // deletion that follows.
    transaction->deleteEnrollment([self = shared_from_this(), toDelete, onCompletion = std::move(onCompletion)](
                                      std::optional<DeviceAuthenticatorError> error) {
        if (!error) {
            self->deleteFromDevice(toDelete, onCompletion);
            return;
        }
        // Logged before the error is classified, so an org answer that still leads to local
        // removal leaves an error entry followed by the warning below.
        VELK_LOG_ERROR(self->logger_, kDeleteFailedEvent, "Error: " + error->debugDescription());
        if (!removesEnrollmentLocally(*error)) {
            onCompletion(std::move(error));
            return;
        }
        // The unguarded access to the model and code relies on removesEnrollmentLocally having
        // returned true, which it does only when both are present.
        VELK_LOG_WARNING(self->logger_, kDeviceDeletedOnServerEvent,
                         "Device was deleted on server side, deleting enrollment locally, status - " +
                             error->errorModel()->errorCode->rawValue());
        VELK_LOG_INFO(self->logger_, kDeleteCompletedEvent, std::nullopt);
        self->deleteFromDevice(toDelete, onCompletion);
    });
}

bool _VelkAuthenticatorsManager::removesEnrollmentLocally(const DeviceAuthenticatorError& error) {
    // The model is tested before its code is read. A failure without a server code, such as an
    // internalError, says nothing about the enrollment's state and so never leads to removal.
    if (error.kind() != DeviceAuthenticatorError::Kind::serverAPIError || !error.errorModel() ||
        !error.errorModel()->errorCode) {
        return false;
    }
    using Code = ServerErrorCode::Kind;
    // Suspension counts like deletion: deviceSuspended returns true and the local enrollment goes.
    // Codes not listed fall to the default and keep it, so a newly added code has no effect until
    // it is named here.
    switch (error.errorModel()->errorCode->kind()) {
        case Code::enrollmentDeleted:
        case Code::userDeleted:
        case Code::deviceDeleted:
        case Code::enrollmentSuspended:
        case Code::deviceSuspended:
        case Code::userSuspended:
        case Code::enrollmentNotFound:
            return true;
        default:
            return false;
    }
}

void _VelkAuthenticatorsManager::deleteFromDevice(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                                  const DeleteCompletion& onCompletion) const {
    // The outcome is stored and the completion called after the try block, so an exception thrown
    // by the completion is not mistaken for a failed deletion and cannot cause a second call.
    std::optional<DeviceAuthenticatorError> failure;
    try {
        enrollment->deleteFromDevice();
    } catch (const DeviceAuthenticatorError& error) {
        // An SDK error passes through unchanged; the two handlers below keep only the text of
        // other errors, wrapped in an internalError.
        failure = error;
    } catch (const platform::Error& error) {
        failure = DeviceAuthenticatorError::internalError(error.description());
    } catch (const std::exception& error) {
        failure = DeviceAuthenticatorError::internalError(error.what());
    }
    onCompletion(std::move(failure));
}

void _VelkAuthenticatorsManager::refreshPolicy(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                               const std::string& authenticatorKey, PolicyCompletion onCompletion) {
    // The token is signed before anything is sent. If signing fails, the completion runs on the
    // caller's thread and the enrollment's recorded server status stays as it was, since the org
    // has not answered.
    std::string token;
    try {
        token = VelkAuthenticationTokenBuilder(cryptoManager_, logger_, VelkTransaction::kAuthenticationTokenType,
                                               jwtGenerator_)
                    .buildAndSignBasedOnEnrollment(*enrollment);
    } catch (const DeviceAuthenticatorError& error) {
        onCompletion(PolicyResult::failure(error));
        return;
    } catch (const platform::Error& error) {
        onCompletion(PolicyResult::failure(DeviceAuthenticatorError::internalError(error.description())));
        return;
    } catch (const std::exception& error) {
        onCompletion(PolicyResult::failure(DeviceAuthenticatorError::internalError(error.what())));
        return;
    }
    // The closure captures the storage and the org id instead of the manager, so the download can
    // finish after the manager is gone. The absent third argument is the OIDC client id, which
    // downloadPolicy passes on from its caller.
    restAPI_->downloadAuthenticatorMetadata(
        enrollment->organization().url, authenticatorKey, std::nullopt,
        ServerAPIToken::authenticationToken(std::move(token)),
        [enrollment, storage = storageManager_, orgId = enrollment->organization().id,
         onCompletion = std::move(onCompletion)](
            platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError> downloaded) {
            if (const auto* error = downloaded.ifError()) {
                enrollment->recordServerStatus(*error);
                onCompletion(PolicyResult::failure(*error));
                return;
            }
            auto policy = std::make_shared<AuthenticatorPolicy>(downloaded.value());
            // Clears an error recorded by an earlier call as soon as the org has answered
            // successfully, whether or not the policy can then be stored.
            enrollment->recordServerStatus(std::nullopt);
            try {
                // A separate policy object is built from the same metadata, so the storage and the
                // caller do not share one instance.
                storage->storeAuthenticatorPolicy(std::make_shared<AuthenticatorPolicy>(policy->metadata()), orgId);
            } catch (const std::exception&) {
                // The org's answer still stands; the stored policy is refreshed next time.
            }
            onCompletion(PolicyResult::success(std::move(policy)));
        });
}

void _VelkAuthenticatorsManager::setUpSignalPlugins(const std::vector<SignalPluginFactory::Plugin>& customPlugins,
                                                    const std::vector<platform::Bytes>& signalPluginConfigs) {
    // This is the same signals manager that parse hands to each push challenge, so the plug-ins
    // set here also serve challenges created earlier.
    signalsManager_->setUpSignalPlugins(customPlugins, signalPluginConfigs);
}

std::shared_ptr<EnrollTransactionProtocol> _VelkAuthenticatorsManager::makeEnrollTransaction(
    EnrollTransactionParameters parameters) {
    return std::make_shared<VelkTransactionEnroll>(std::move(parameters));
}

std::shared_ptr<VelkTransactionDeleteEnrollment> _VelkAuthenticatorsManager::makeDeleteTransaction(
    std::shared_ptr<AuthenticatorEnrollment> enrollment, std::optional<std::string> accessToken) {
    // The access token may be absent; it is handed on as it is, and the transaction picks the
    // credential.
    return std::make_shared<VelkTransactionDeleteEnrollment>(std::move(enrollment), std::move(accessToken), restAPI_,
                                                             storageManager_, cryptoManager_, jwtGenerator_, logger_);
}

void _VelkAuthenticatorsManager::downloadPolicy(const platform::Url& orgHost, const std::string& authenticatorKey,
                                                std::optional<std::string> oidcClientId, const ServerAPIToken& token,
                                                PolicyCompletion onCompletion) const {
    // Unlike refreshPolicy, this records nothing on an enrollment and stores nothing, so the
    // closure needs only the completion. That suits a caller that has no enrollment yet.
    restAPI_->downloadAuthenticatorMetadata(
        orgHost, authenticatorKey, oidcClientId, token,
        [onCompletion = std::move(onCompletion)](
            platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError> downloaded) {
            if (const auto* error = downloaded.ifError()) {
                onCompletion(PolicyResult::failure(*error));
                return;
            }
            onCompletion(PolicyResult::success(std::make_shared<AuthenticatorPolicy>(std::move(downloaded).value())));
        });
}

// ---------------------------------------------------------------------------------------------------------------
// Push notifications.

std::shared_ptr<PushChallenge> _VelkAuthenticatorsManager::parse(const platform::Notification& notification,
                                                                 std::int64_t allowedClockSkewInSeconds) {
    platform::ValueDictionary info;
    for (const auto& [key, value] : notification.userInfo) {
        // The parser takes a dictionary with text keys, so a single key of another kind rejects
        // the whole notification instead of being skipped.
        const std::string* name = key.ifString();
        if (!name) {
            VELK_LOG_ERROR(logger_, PushChallenge::kParseEvent, "Failed to parse push notification");
            throw DeviceAuthenticatorError::pushNotRecognized();
        }
        info.insert_or_assign(*name, value);
    }
    std::shared_ptr<const VelkBindJWT> token;
    try {
        token = PushChallenge::parse(info, allowedClockSkewInSeconds, true, cryptoManager_->accessGroupId(), logger_);
    } catch (const DeviceAuthenticatorError&) {
        // Rethrown first so that the general handler below does not convert an error that already
        // has the SDK's type.
        throw;
    } catch (const std::exception& error) {
        // The token's own errors leave the SDK as its error type.
        throw DeviceAuthenticatorError::fromError(error);
    }
    // The context and the enrollment id are read out here because the token is moved into the
    // challenge below and is null afterwards.
    auto context = PushChallenge::challengeContextOf(*token);
    const auto enrollmentId = token->authenticatorEnrollmentId();
    if (!context || !enrollmentId) throw DeviceAuthenticatorError::internalError("Bad challenge");

    // The challenge is built before the enrollment is looked up so that
    // accountNotFoundForChallenge can carry it. On that path it has no enrollment set.
    auto challenge =
        std::make_shared<PushChallenge>(std::move(token), std::move(*context), storageManager_, applicationConfig_,
                                        cryptoManager_, signalsManager_, restAPI_, logger_, allowedClockSkewInSeconds);
    auto enrollment = storageManager_->enrollmentById(*enrollmentId);
    if (!enrollment) throw DeviceAuthenticatorError::accountNotFoundForChallenge(challenge);
    challenge->setEnrollment(std::move(enrollment));
    return challenge;
}

std::shared_ptr<PushChallenge> _VelkAuthenticatorsManager::parse(const platform::NotificationResponse& response,
                                                                 std::int64_t allowedClockSkewInSeconds) {
    // If parsing throws, the exception leaves here and the chosen action is not considered.
    auto challenge = parse(response.notification, allowedClockSkewInSeconds);
    // The comparison is exact and case-sensitive: "approve_button" would end in the last branch as
    // userNotResponded, so an unknown action neither approves nor denies. The identifiers must
    // match those registered for the notification's buttons.
    if (response.actionIdentifier == "APPROVE_BUTTON") {
        challenge->setUserResponse(PushChallengeUserResponse::userApproved);
    } else if (response.actionIdentifier == "DENY_BUTTON") {
        challenge->setUserResponse(PushChallengeUserResponse::userDenied);
    } else {
        challenge->setUserResponse(PushChallengeUserResponse::userNotResponded);
    }
    return challenge;
}

}  // namespace velk::sdk
