/*
 * Runs one enroll or update attempt as a chain of callbacks, from the org id to the stored
 * enrollment. A new enrollment fetches the org id and metadata; an update knows its org and skips
 * the download when given a policy. Both paths meet in continueEnrollment, which sets the org id,
 * metadata and device record that later steps read, makes the keys and sends the request. A
 * successful answer is then stored on the device. Tags of new keys are kept in members, so that
 * rollback can delete them after a failure.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

using Outcome = VelkTransactionEnroll::EnrollmentResult;

// A failure that is not already the SDK's error, as the documented internalError with its description.
DeviceAuthenticatorError keptOrInternal(const std::exception& error) {
    // An SDK error passes through unchanged, so the caller can still tell
    // noVerificationMethodsToEnroll, for example, from an internal failure. The pointer form of
    // the cast gives null for other types instead of throwing.
    if (const auto* sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&error)) return *sdkError;
    return DeviceAuthenticatorError::internalError(DeviceAuthenticatorError::fromError(error).description());
}

// Tells the two reasons for a null cast apart. A null input stays null and means "not given"; a
// non-null object of the wrong type throws, so the constructor fails instead of treating an update
// as a new enrollment.
template <class T>
std::shared_ptr<T> requireKind(const std::shared_ptr<void>& given, const std::shared_ptr<T>& cast, const char* what) {
    if (given && !cast) throw std::invalid_argument(what);
    return cast;
}

}  // namespace

// Members are initialized in the order of their declaration, so enrollmentToUpdate_ has to be
// declared before factorsBeforeUpdate_, which reads it. The factors are taken now because
// cleanupOnSuccess() needs those from before the update. The logger is not moved, since the
// fallback JWK generator uses it after the base class does.
VelkTransactionEnroll::VelkTransactionEnroll(EnrollTransactionParameters parameters)
    : VelkTransaction(std::nullopt, parameters.storageManager, parameters.cryptoManager, parameters.jwtGenerator,
                      parameters.logger),
      enrollmentContext_(std::move(parameters.enrollmentContext)),
      enrollmentToUpdate_(requireKind(parameters.enrollmentToUpdate,
                                      std::dynamic_pointer_cast<AuthenticatorEnrollment>(parameters.enrollmentToUpdate),
                                      "The enrollment to update is not an AuthenticatorEnrollment")),
      authenticatorPolicy_(requireKind(parameters.authenticatorPolicy,
                                       std::dynamic_pointer_cast<AuthenticatorPolicy>(parameters.authenticatorPolicy),
                                       "The policy is not an AuthenticatorPolicy")),
      jwkGenerator_(parameters.jwkGenerator ? std::move(parameters.jwkGenerator)
                                            : std::make_shared<VelkJWKGenerator>(parameters.logger)),
      restAPI_(std::move(parameters.restAPI)),
      applicationConfig_(std::move(parameters.applicationConfig)),
      factorsBeforeUpdate_(enrollmentToUpdate_ ? enrollmentToUpdate_->enrolledFactors()
                                               : AuthenticatorEnrollment::Factors{}) {}

// --- The attempt ---

void VelkTransactionEnroll::enroll(MetadataReceived onMetadataReceived, Completion onCompletion) {
    // The presence of an enrollment to update is what selects the flow, here and in the later
    // steps.
    if (!enrollmentToUpdate_) {
        VELK_LOG_INFO(logger(), logEventName_, "Starting new enrollment process");
        getOrgId([self = shared(), onMetadataReceived = std::move(onMetadataReceived),
                  onCompletion = std::move(onCompletion)](std::optional<std::string> orgId,
                                                          std::optional<DeviceAuthenticatorError> error) {
            // The id is also missing when the server answered without a usable one. That case
            // brings no error, so the genericError stands in for it.
            if (!orgId) {
                self->fail(error.value_or(DeviceAuthenticatorError::genericError("Failed to fetch organization data")),
                           "Download orgID error - ", onCompletion);
                return;
            }
            // A new enrollment has no enrolled keys to sign a token with, so with neither an
            // access nor an activation token the request goes on with none().
            self->downloadMetadata(*orgId, self->accessOrActivationToken().value_or(ServerAPIToken::none()),
                                   onMetadataReceived, onCompletion);
        });
        return;
    }

    VELK_LOG_INFO(logger(), logEventName_, "Starting update enrollment process");
    const std::string orgId = enrollmentToUpdate_->organization().id;
    // With a policy at hand nothing is downloaded or stored, and onMetadataReceived is not called
    // on this path.
    if (authenticatorPolicy_) {
        VELK_LOG_INFO(
            logger(), logEventName_,
            "Continue update enrollment process with provided policy id - " + authenticatorPolicy_->metadata().id);
        continueEnrollment(orgId, authenticatorPolicy_->metadata(), std::move(onCompletion));
        return;
    }
    VELK_LOG_WARNING(logger(), logEventName_, "Policy not provided. Trying to download it from server");
    if (auto token = accessOrActivationToken()) {
        downloadMetadata(orgId, *token, std::move(onMetadataReceived), std::move(onCompletion));
        return;
    }
    // The completion is copied rather than moved because both sides need it:
    // withAuthenticationToken calls it when signing fails, and the closure passes it on when a
    // token arrives.
    withAuthenticationToken(onCompletion, [self = shared(), orgId, onMetadataReceived = std::move(onMetadataReceived),
                                           onCompletion](ServerAPIToken token) {
        self->downloadMetadata(orgId, token, onMetadataReceived, onCompletion);
    });
}

// Completes with an id, with an error, or with neither when the body is valid JSON but holds no
// string "id". For example, {"id": "abc"} gives "abc", while {"id": 5} and [] give neither, and
// enroll turns that into its own error.
void VelkTransactionEnroll::getOrgId(OrgIdCompletion onCompletion) {
    if (enrollmentToUpdate_) {
        onCompletion(enrollmentToUpdate_->organization().id, std::nullopt);
        return;
    }
    restAPI_->downloadOrgId(enrollmentContext_.orgHost, [self = shared(), onCompletion = std::move(onCompletion)](
                                                            std::shared_ptr<const HTTPURLResult> result,
                                                            std::optional<DeviceAuthenticatorError> error) {
        if (error) {
            onCompletion(std::nullopt, std::move(error));
            return;
        }
        if (!result || !result->data) {
            auto noData = DeviceAuthenticatorError::internalError("No data provided from server");
            VELK_LOG_ERROR(self->logger(), self->logEventName_, "No data provided from server");
            onCompletion(std::nullopt, std::move(noData));
            return;
        }
        platform::json::Json body;
        try {
            // Malformed JSON throws; it is caught and converted here so that the exception does
            // not escape into the server API's callback.
            body = platform::json::parse(platform::stringFromBytes(*result->data));
        } catch (const std::exception& parseError) {
            onCompletion(std::nullopt, DeviceAuthenticatorError::fromError(parseError));
            return;
        }
        if (body.is_object()) {
            const auto id = body.find("id");
            if (id != body.end() && id->is_string()) {
                onCompletion(id->get<std::string>(), std::nullopt);
                return;
            }
        }
        onCompletion(std::nullopt, std::nullopt);
    });
}

void VelkTransactionEnroll::downloadMetadata(const std::string& orgId, const ServerAPIToken& token,
                                             MetadataReceived onMetadataReceived, Completion onCompletion) {
    restAPI_->downloadAuthenticatorMetadata(
        enrollmentContext_.orgHost, enrollmentContext_.authenticatorKey, enrollmentContext_.oidcClientId, token,
        [self = shared(), orgId, onMetadataReceived = std::move(onMetadataReceived),
         onCompletion = std::move(onCompletion)](
            platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError> downloaded) {
            if (downloaded.isFailure()) {
                onCompletion(Outcome::failure(downloaded.error()));
                return;
            }
            const auto& metadata = downloaded.value();
            // The policy is stored before the caller hears of the metadata and before any key is
            // made, so a storage failure ends the attempt with no new keys to roll back.
            try {
                self->storageManager()->storeAuthenticatorPolicy(std::make_shared<AuthenticatorPolicy>(metadata),
                                                                 orgId);
            } catch (const std::exception& storeError) {
                self->fail(DeviceAuthenticatorError::internalError(
                               DeviceAuthenticatorError::fromError(storeError).description()),
                           "Download metadata error - ", onCompletion);
                return;
            }
            // The callback is optional, and calling an empty std::function would throw. It runs
            // before the enrollment goes on, so the caller gets the metadata even if a later step
            // fails.
            if (onMetadataReceived) onMetadataReceived(metadata);
            self->continueEnrollment(orgId, metadata, onCompletion);
        });
}

void VelkTransactionEnroll::continueEnrollment(const std::string& orgId, const AuthenticatorMetaDataModel& metaData,
                                               Completion onCompletion) {
    // Both members must be set before enrollFactors, which reads the metadata. The request and the
    // stored device record use them later, after this call may have returned.
    orgId_ = orgId;
    metaData_ = metaData;
    // The stored device record is looked up only for an update. buildDeviceModelData then
    // describes the existing device object if there is a record, and otherwise registers a new one
    // with its own key.
    if (enrollmentToUpdate_) {
        try {
            deviceEnrollment_ = storageManager()->deviceEnrollmentByOrgId(orgId);
        } catch (const std::exception&) {
            // No record (or none readable): the update registers a new device object.
            deviceEnrollment_.reset();
        }
    }

    std::vector<EnrollingFactor> factors;
    try {
        factors = enrollFactors();
    } catch (const std::exception& error) {
        fail(keptOrInternal(error), "Error: ", onCompletion);
        return;
    }

    // From here on the keys exist. A later failure only reports the error; deleting them is left
    // to rollback().
    if (!enrollmentToUpdate_) {
        doEnrollment(std::move(factors), std::move(onCompletion));
        return;
    }
    // An update request never goes with an activation token.
    if (enrollmentContext_.accessToken) {
        sendUpdate(std::move(factors), ServerAPIToken::accessToken(*enrollmentContext_.accessToken),
                   std::move(onCompletion));
        return;
    }
    // The closure is mutable so that the factors can be moved out of it. It may therefore run only
    // once; a second run would send a moved-from list.
    withAuthenticationToken(
        onCompletion, [self = shared(), factors = std::move(factors), onCompletion](ServerAPIToken token) mutable {
            self->sendUpdate(std::move(factors), token, onCompletion);
        });
}

void VelkTransactionEnroll::sendUpdate(std::vector<EnrollingFactor> factors, const ServerAPIToken& token,
                                       Completion onCompletion) {
    // Without a stored device record this call also makes the client instance key and sets
    // clientInstanceKeyTag_, which createEnrollmentAndSaveToStorage needs once the answer has
    // arrived.
    const auto deviceModel = buildDeviceModelData(enrollmentContext_.deviceSignals);
    restAPI_->updateAuthenticatorRequest(enrollmentContext_.orgHost, enrollmentToUpdate_->enrollmentId(), *metaData_,
                                         deviceModel, enrollmentContext_.applicationSignals, factors, token,
                                         [self = shared(), onCompletion = std::move(onCompletion)](
                                             platform::Result<EnrollmentSummary, DeviceAuthenticatorError> result) {
                                             self->handleEnrollmentResult(std::move(result), onCompletion);
                                         });
}

void VelkTransactionEnroll::doEnrollment(std::vector<EnrollingFactor> factorsMetaData, Completion onCompletion) {
    VELK_LOG_INFO(logger(), logEventName_, "Sending enrollment request");
    // The access token wins over the activation token, and the request is sent with none() if
    // neither is set.
    const auto token = accessOrActivationToken().value_or(ServerAPIToken::none());
    const auto deviceModel = buildDeviceModelData(enrollmentContext_.deviceSignals);
    restAPI_->enrollAuthenticatorRequest(enrollmentContext_.orgHost, *metaData_, deviceModel,
                                         enrollmentContext_.applicationSignals, factorsMetaData, token,
                                         [self = shared(), onCompletion = std::move(onCompletion)](
                                             platform::Result<EnrollmentSummary, DeviceAuthenticatorError> result) {
                                             self->handleEnrollmentResult(std::move(result), onCompletion);
                                         });
}

void VelkTransactionEnroll::handleEnrollmentResult(platform::Result<EnrollmentSummary, DeviceAuthenticatorError> result,
                                                   Completion onCompletion) {
    if (result.isFailure()) {
        // The server API has already logged it and turned it into serverAPIError or networkError.
        onCompletion(Outcome::failure(result.error()));
        return;
    }
    createEnrollmentAndSaveToStorage(result.value(), std::move(onCompletion));
}

// Turns the server's answer into an enrollment and stores it. The order matters: the enrollment
// goes first, and the push token and device record follow only once it is stored, so a failed
// store leaves the earlier device record as it was.
void VelkTransactionEnroll::createEnrollmentAndSaveToStorage(const EnrollmentSummary& enrollmentSummary,
                                                             Completion onCompletion) {
    const bool newDeviceObject = !deviceEnrollment_;
    std::optional<VelkDeviceEnrollment> device = deviceEnrollment_;
    if (newDeviceObject) {
        // A new device record has to name its client instance key. The tag is set while the
        // request is built, so without it no record can be made, and the attempt fails before
        // anything is stored.
        if (!clientInstanceKeyTag_) {
            fail(DeviceAuthenticatorError::internalError("Failed to create device enrollment object"), "",
                 onCompletion);
            return;
        }
        device.emplace(enrollmentSummary.deviceId, std::nullopt, orgId_, enrollmentSummary.clientInstanceId,
                       *clientInstanceKeyTag_);
    }

    auto enrollment = std::make_shared<AuthenticatorEnrollment>(
        Organization{orgId_.value_or(""), enrollmentContext_.orgHost},
        User{enrollmentSummary.userId, enrollmentSummary.username}, enrollmentSummary.enrollmentId,
        enrollmentSummary.deviceId, std::nullopt, enrollmentSummary.creationDate, enrollmentSummary.factors,
        cryptoManager(), restAPI_, storageManager(), applicationConfig_, logger(), nullptr, methodViews());
    try {
        storageManager()->storeEnrollment(enrollment);
    } catch (const std::exception& storeError) {
        // The org has the enrollment now; the caller's rollback still removes the keys it knows.
        auto error = keptOrInternal(storeError);
        VELK_LOG_ERROR(logger(), logEventName_, "Failed to store enrollment - " + error.debugDescription());
        withdrawNewEnrollment(*enrollment, std::move(error), std::move(onCompletion));
        return;
    }

    // A null pointer means that the context has no raw push token; the enrollment is then stored
    // without one.
    if (const auto* token = enrollmentContext_.pushToken.data()) enrollment->storePushToken(*token);
    // An update that reused the stored device record leaves it untouched; only a newly registered
    // device object replaces what is there.
    if (newDeviceObject) replaceDeviceEnrollment(*device);
    onCompletion(Outcome::success(std::move(enrollment)));
}

void VelkTransactionEnroll::withdrawNewEnrollment(const AuthenticatorEnrollment& enrollment,
                                                  DeviceAuthenticatorError error, Completion onCompletion) {
    // The error is captured by value because the delete's callback may run after this call has
    // returned. The caller gets the storage error whatever becomes of the delete, whose own
    // outcome is only logged.
    const auto failed = [error](const Completion& completion) { completion(Outcome::failure(error)); };
    // An update leaves an enrollment the org had before: only one this attempt made is the device's to withdraw,
    // with the token that made it.
    auto url = server_api_support::enrollmentURL(enrollment.orgURL(), enrollment.enrollmentId());
    // The URL is checked here before its value is read below. An attempt made with an activation
    // token, or with no token, also stops here, because it has no access token for the delete.
    if (enrollmentToUpdate_ || !enrollmentContext_.accessToken || url.isFailure()) {
        VELK_LOG_WARNING(logger(), logEventName_, "The org keeps an enrollment that the device could not store");
        failed(onCompletion);
        return;
    }
    restAPI_->deleteAuthenticatorRequest(
        url.value(), ServerAPIToken::accessToken(*enrollmentContext_.accessToken),
        [self = shared(), failed, onCompletion = std::move(onCompletion)](
            std::shared_ptr<const HTTPURLResult> result, std::optional<DeviceAuthenticatorError> deleteError) {
            if (deleteError || !result) {
                VELK_LOG_WARNING(self->logger(), self->logEventName_,
                                 "The org keeps an enrollment that the device could not store: the delete failed");
            } else {
                VELK_LOG_INFO(self->logger(), self->logEventName_,
                              "The enrollment that the device could not store was deleted at the org");
            }
            failed(onCompletion);
        });
}

// Replaces the org's device record and deletes the client instance key of the old one. The record
// must carry an org id, as it is dereferenced at once; the caller takes it from orgId_, which
// continueEnrollment has set.
void VelkTransactionEnroll::replaceDeviceEnrollment(const VelkDeviceEnrollment& newDeviceEnrollment) {
    const std::string& orgId = *newDeviceEnrollment.orgId();
    try {
        const auto previous = storageManager()->deviceEnrollmentByOrgId(orgId);
        // Equal tags mean that both records share one key, and deleting it would leave the new
        // record without its key. With tags A and B, key A and its record go and B's record is
        // stored below.
        if (previous.clientInstanceKeyTag() != newDeviceEnrollment.clientInstanceKeyTag()) {
            (void)cryptoManager()->deleteKeyPair(previous.clientInstanceKeyTag());  // a stale key harms nobody
            storageManager()->deleteDeviceEnrollmentForOrgId(orgId);
        }
    } catch (const std::exception&) {
        // No earlier record (the usual case for a first account), or one that cannot be read or removed.
    }
    // A separate try, so that a missing or unreadable old record does not keep the new one from
    // being stored.
    try {
        storageManager()->storeDeviceEnrollment(newDeviceEnrollment, orgId);
    } catch (const std::exception& storeError) {
        // The enrollment stands; the next update registers the device again.
        VELK_LOG_WARNING(logger(), logEventName_,
                         "Failed to store device enrollment - " +
                             DeviceAuthenticatorError::fromError(storeError).debugDescription());
    }
}

// --- Clean-up ---

void VelkTransactionEnroll::rollback() {
    // Deletes only keys: those generated for the factors and the client instance key made for a
    // new device object. Reused keys were never added to these members and so survive. Results are
    // ignored, so that one failed delete does not keep the remaining tags from being tried.
    VELK_LOG_INFO(logger(), logEventName_, "Rolling back transaction");
    for (const auto& tag : factorsKeyTags_) (void)cryptoManager()->deleteKeyPair(tag);
    if (clientInstanceKeyTag_) (void)cryptoManager()->deleteKeyPair(*clientInstanceKeyTag_);
}

void VelkTransactionEnroll::cleanupOnSuccess() {
    VELK_LOG_INFO(logger(), logEventName_, "Running cleanupOnSuccess function");
    // Goes on only for an update with enrollBiometricKey explicitly false; true and unset both
    // return here. This belongs after success, because a failed update leaves the org with the old
    // user-verification key still enrolled.
    if (enrollmentContext_.enrollBiometricKey != false || !enrollmentToUpdate_) return;
    // Works on the factors taken in the constructor, the ones enrolled before the update, and not
    // on those of the new enrollment.
    for (const auto& factor : factorsBeforeUpdate_) factor->removeUserVerificationKey();
}

// --- Helpers ---

std::optional<ServerAPIToken> VelkTransactionEnroll::accessOrActivationToken() const {
    // With both tokens set, the access token is used and the activation token is ignored. An empty
    // result leaves the choice to the caller: a new enrollment uses none(), and an update signs
    // its own token.
    if (enrollmentContext_.accessToken) return ServerAPIToken::accessToken(*enrollmentContext_.accessToken);
    if (enrollmentContext_.activationToken) return ServerAPIToken::activationToken(*enrollmentContext_.activationToken);
    return std::nullopt;
}

// Signs with the keys of enrollmentToUpdate_, so it is called only on the update paths. Once
// signing reports back, either next runs with the token or onCompletion runs with the failure, not
// both.
void VelkTransactionEnroll::withAuthenticationToken(Completion onCompletion, std::function<void(ServerAPIToken)> next) {
    generateAuthenticationJWTString(
        enrollmentToUpdate_, [onCompletion = std::move(onCompletion), next = std::move(next)](
                                 std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error) {
            // The test is on the token and not on the error, so an answer with neither still ends
            // as a failure.
            if (!token) {
                // The signing step has logged its failure.
                onCompletion(Outcome::failure(error.value_or(
                    DeviceAuthenticatorError::internalError("Failed to generate authentication token"))));
                return;
            }
            next(ServerAPIToken::authenticationToken(std::move(*token)));
        });
}

// Logs the error before moving it into the outcome. The prefix appears only in the log and does
// not change the error that the caller receives.
void VelkTransactionEnroll::fail(DeviceAuthenticatorError error, const std::string& logPrefix,
                                 const Completion& onCompletion) const {
    VELK_LOG_ERROR(logger(), logEventName_, logPrefix + error.debugDescription());
    onCompletion(Outcome::failure(std::move(error)));
}

}  // namespace velk::sdk
