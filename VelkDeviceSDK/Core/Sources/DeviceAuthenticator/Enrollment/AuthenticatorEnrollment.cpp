/*
 * Runs the operations on one enrollment: updating its push token, re-enrolling it with a setting
 * changed, pulling its challenges and deleting it. An update gathers the policy and a transaction
 * factory, starts a transaction, and on completion rolls back or cleans up, records the outcome in
 * memory and in storage, and then calls the caller back. The factors and the server error code are
 * what changes over the object's life, each behind a lock of its own. The object must be owned by
 * a shared_ptr, because the operations hand themselves out through shared_from_this.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"

#include <exception>
#include <utility>

#include "Platform/BoundCallback.h"
#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

namespace velk::sdk {

namespace {

constexpr const char* kPolicyFetchFailed = "Failed to fetch authenticator policy";
constexpr const char* kNoTransactionFactory = "No enrollment transaction factory is registered";

// The transaction a completion needs for its clean-up. The transaction keeps the completion, and the
// completion this holder, so releasing the holder once the completion has run breaks the cycle whether or
// not the transaction lets go of its completion.
template <class T>
struct TransactionHolder {
    std::mutex mutex;
    std::shared_ptr<T> transaction;

    // The exchange under the lock makes the hand-over happen once: of two completions, even racing
    // ones, one gets the transaction and the other null, so rollback or clean-up does not run
    // twice.
    std::shared_ptr<T> take() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(transaction, nullptr);
    }
};

using EnrollResult = platform::Result<std::shared_ptr<AuthenticatorEnrollmentProtocol>, DeviceAuthenticatorError>;

// Starts the transaction's enrollment run; `finish` gets the transaction back (null when the run completes
// twice) for its rollback or clean-up, and the run's result.
template <class Finish>
void startEnrollment(std::shared_ptr<EnrollTransactionProtocol> transaction, Finish finish) {
    auto holder = std::make_shared<TransactionHolder<EnrollTransactionProtocol>>();
    // Filled before enroll is called, so the completion finds the transaction even if it runs
    // before enroll returns.
    holder->transaction = transaction;
    transaction->enroll(nullptr, [holder, finish = std::move(finish)](EnrollResult result) {
        finish(holder->take(), std::move(result));
    });
}

}  // namespace

// The transaction factory, the method views and the logger may be null: the first falls back to
// the shared factory, and without views the method getters return null. The storage manager and
// the user defaults are used without a check and must be set.
AuthenticatorEnrollment::AuthenticatorEnrollment(
    Organization organization, User user, std::string enrollmentId, std::string deviceId,
    std::optional<ServerErrorCode> serverError, platform::Date creationDate, Factors enrolledFactors,
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<ServerAPIProtocol> restAPIClient,
    std::shared_ptr<PersistentStorageProtocol> storageManager, std::shared_ptr<ApplicationConfig> applicationConfig,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    std::shared_ptr<EnrollmentTransactionFactory> transactionFactory,
    std::shared_ptr<const EnrollmentMethodViews> methodViews, std::shared_ptr<platform::UserDefaults> userDefaults)
    : enrollmentId_(std::move(enrollmentId)),
      organization_(std::move(organization)),
      user_(std::move(user)),
      deviceId_(std::move(deviceId)),
      creationDate_(creationDate),
      enrolledFactors_(std::move(enrolledFactors)),
      serverError_(std::move(serverError)),
      logger_(std::move(logger)),
      cryptoManager_(std::move(cryptoManager)),
      restAPIClient_(std::move(restAPIClient)),
      storageManager_(std::move(storageManager)),
      applicationConfig_(std::move(applicationConfig)),
      userDefaultsStorage_(std::move(userDefaults)),
      transactionFactory_(std::move(transactionFactory)),
      methodViews_(std::move(methodViews)) {}

// Worked out from the factors on each call, so it follows a re-enrolment that replaces them. One
// factor with a key is enough; without factors the answer is false.
bool AuthenticatorEnrollment::userVerificationEnabled() const {
    for (const auto& factor : enrolledFactors()) {
        if (factor->hasUserVerificationKey()) {
            return true;
        }
    }
    return false;
}

bool AuthenticatorEnrollment::isCIBAEnabled() const {
    for (const auto& factor : enrolledFactors()) {
        // The cast skips factors that are not push factors. A push factor without stored types
        // counts as not enabled: LOGIN with CIBA gives true, LOGIN alone or no types at all gives
        // false.
        if (const auto push = std::dynamic_pointer_cast<VelkFactorPush>(factor)) {
            const auto types = push->factorData()->transactionTypes();
            if (types && types->contains(TransactionType::CIBA)) {
                return true;
            }
        }
    }
    return false;
}

// One entry per factor, in the factors' order. A factor without a tag leaves an empty optional and
// is not dropped, so positions still match the factors.
std::vector<std::optional<std::string>> AuthenticatorEnrollment::proofOfPossessionKeyTags() const {
    std::vector<std::optional<std::string>> tags;
    for (const auto& factor : enrolledFactors()) {
        tags.push_back(factor->proofOfPossessionKeyTag());
    }
    return tags;
}

// The view is asked for on each call with the factors of that moment, so a method fetched before a
// re-enrolment should be fetched again. The two getters below work the same way.
std::shared_ptr<PushMethod> AuthenticatorEnrollment::pushMethod() const {
    return methodViews_ ? methodViews_->pushMethod(enrolledFactors()) : nullptr;
}

std::shared_ptr<SignedNonceMethod> AuthenticatorEnrollment::signedNonceMethod() const {
    return methodViews_ ? methodViews_->signedNonceMethod(enrolledFactors()) : nullptr;
}

std::shared_ptr<TOTPMethod> AuthenticatorEnrollment::totpMethod() const {
    return methodViews_ ? methodViews_->totpMethod(enrolledFactors()) : nullptr;
}

// Returned as a copy made under the lock, because a transaction's completion may change the code
// on another thread.
std::optional<ServerErrorCode> AuthenticatorEnrollment::serverError() const {
    std::lock_guard<std::mutex> guard(serverErrorMutex_);
    return serverError_;
}

// Derived from the recorded code and not stored, so the two cannot drift apart: clearing or
// replacing the code changes the state at the next call.
EnrollmentState AuthenticatorEnrollment::state() const {
    return enrollmentState(serverError());
}

// Changes the code in memory only; recordServerStatus is what also saves the enrollment.
void AuthenticatorEnrollment::updateServerError(const ServerErrorCode& serverError) {
    std::lock_guard<std::mutex> guard(serverErrorMutex_);
    serverError_ = serverError;
}

void AuthenticatorEnrollment::clearServerError() {
    std::lock_guard<std::mutex> guard(serverErrorMutex_);
    serverError_.reset();
}

// Gathers what an update needs before its transaction can start. When a piece is missing it
// reports the failure to onCompletion itself, before the update method returns, and gives back
// nothing. The caller must then just return, or the outcome would be reported twice. Such a
// failure leaves the recorded server error alone.
std::optional<AuthenticatorEnrollment::UpdateSetup> AuthenticatorEnrollment::updateSetup(
    const Completion& onCompletion) const {
    auto policy = fetchPolicy();
    if (!policy) {
        onCompletion(platform::Result<void, DeviceAuthenticatorError>::failure(
            DeviceAuthenticatorError::genericError(kPolicyFetchFailed)));
        return std::nullopt;
    }
    auto factory = transactionFactory();
    if (!factory) {
        onCompletion(platform::Result<void, DeviceAuthenticatorError>::failure(
            DeviceAuthenticatorError::internalError(kNoTransactionFactory)));
        return std::nullopt;
    }
    return UpdateSetup{std::move(policy), std::move(factory)};
}

std::shared_ptr<AuthenticatorPolicy> AuthenticatorEnrollment::fetchPolicy() const {
    try {
        // The cast also gives null for a policy of another class, so a missing, unreadable or
        // unsuitable policy all look the same to updateSetup.
        return std::dynamic_pointer_cast<AuthenticatorPolicy>(
            storageManager_->authenticatorPolicyForOrgId(organization_.id));
    } catch (const std::exception&) {
        // A policy that cannot be read is no policy; the caller reports that.
        return nullptr;
    }
}

// Each enrollment has its own entry, the prefix followed by the enrollment id. Without an entry
// the result is the empty token, not an error.
DeviceToken AuthenticatorEnrollment::storedPushToken() const {
    if (auto data = userDefaultsStorage_->dataForKey(kDeviceTokenKeyPrefix + enrollmentId_)) {
        return DeviceToken::tokenData(std::move(*data));
    }
    return DeviceToken::empty();
}

void AuthenticatorEnrollment::storePushToken(const platform::Bytes& token) {
    // Must use the same key as storedPushToken, which reads the token back for later
    // re-enrolments.
    const auto stored = userDefaultsStorage_->setObject(platform::Value(token), kDeviceTokenKeyPrefix + enrollmentId_);
    if (const auto* error = stored.ifError()) {
        // The org already has the token; only later re-enrolments miss it (they send an empty one).
        if (logger_) {
            logger_->error(logEventName_, "Failed to keep the push token: " + error->description(), std::nullopt,
                           __FILE__, __LINE__, "storePushToken(_:)");
        }
    }
}

// A factory given at construction wins. The shared one is looked up on each call, so one
// registered after this object was made is still found. The result can be null, which the callers
// check.
std::shared_ptr<EnrollmentTransactionFactory> AuthenticatorEnrollment::transactionFactory() const {
    return transactionFactory_ ? transactionFactory_ : EnrollmentTransactionFactory::shared();
}

// Sends the new token to the org and keeps it locally only after success, so a failed update
// leaves the earlier token in place for re-enrolments.
void AuthenticatorEnrollment::updatePushToken(const platform::Bytes& token,
                                              const std::optional<std::string>& accessToken, Completion onCompletion) {
    const auto setup = updateSetup(onCompletion);
    if (!setup) return;
    const auto& metadata = setup->policy->metadata();
    EnrollmentContext context(accessToken, std::nullopt, organization_.url, metadata.key,
                              metadata.settings ? metadata.settings->oauthClientId : std::nullopt, std::nullopt,
                              std::nullopt, BiometricEnrollmentSettings{}, DeviceToken::tokenData(token), std::nullopt,
                              std::nullopt);
    // The caller hears the outcome even when this enrollment has been released meanwhile; only the
    // enrollment's own bookkeeping is skipped then.
    auto recordFailure = platform::bindToOwner(
        weak_from_this(),
        [](AuthenticatorEnrollment& self, const DeviceAuthenticatorError& error) { self.recordServerStatus(error); });
    // The token is captured by value, since the callback may run after the caller's reference has
    // gone.
    auto recordSuccess = platform::bindToOwner(weak_from_this(), [token](AuthenticatorEnrollment& self) {
        self.storePushToken(token);
        self.recordServerStatus(std::nullopt);
    });
    startEnrollment(setup->factory->makePushTokenUpdateTransaction(EnrollTransactionParameters{
                        storageManager_, cryptoManager_, restAPIClient_, std::move(context), shared_from_this(),
                        nullptr, nullptr, applicationConfig_, setup->policy, logger_}),
                    [recordFailure, recordSuccess, onCompletion = std::move(onCompletion)](
                        const std::shared_ptr<EnrollTransactionProtocol>& transaction, EnrollResult result) {
                        if (const auto* error = result.ifError()) {
                            recordFailure(*error);
                            if (transaction) transaction->rollback();
                            onCompletion(platform::Result<void, DeviceAuthenticatorError>::failure(*error));
                            return;
                        }
                        // The caller is called last: whoever reads state() from the callback
                        // already finds the error cleared and the token handled.
                        if (transaction) transaction->cleanupOnSuccess();
                        recordSuccess();
                        onCompletion(platform::Result<void, DeviceAuthenticatorError>::success());
                    });
}

void AuthenticatorEnrollment::updateUserVerification(const std::optional<std::string>& accessToken, bool enable,
                                                     Completion onCompletion) {
    reEnrol(ReEnrolment::userVerification, accessToken, enable, std::move(onCompletion));
}

void AuthenticatorEnrollment::updateCIBATransactions(const std::optional<std::string>& accessToken, bool enable,
                                                     Completion onCompletion) {
    reEnrol(ReEnrolment::cibaTransactions, accessToken, enable, std::move(onCompletion));
}

// Serves both settings. The kind decides which option of the context receives the flag, and the
// other option stays unset, which is not the same as false. The factors change only when the
// transaction succeeds.
void AuthenticatorEnrollment::reEnrol(ReEnrolment kind, const std::optional<std::string>& accessToken, bool enable,
                                      Completion onCompletion) {
    const auto setup = updateSetup(onCompletion);
    if (!setup) return;
    const auto& metadata = setup->policy->metadata();
    std::optional<bool> enrollBiometricKey;
    std::optional<TransactionType> transactionTypes;
    // Switching user verification off gives enrollBiometricKey = false and no transaction types;
    // switching CIBA on gives LOGIN with CIBA and no enrollBiometricKey.
    if (kind == ReEnrolment::userVerification) {
        enrollBiometricKey = enable;
    } else {
        // LOGIN is in both outcomes, so switching CIBA off leaves plain logins working and not an
        // empty set.
        transactionTypes =
            enable ? TransactionType{TransactionType::LOGIN, TransactionType::CIBA} : TransactionType::LOGIN;
    }
    // The caller supplies no push token here, so the one kept by storePushToken is sent again, or
    // an empty one if none was kept.
    EnrollmentContext context(accessToken, std::nullopt, organization_.url, metadata.id,
                              metadata.settings ? metadata.settings->oauthClientId : std::nullopt, std::nullopt,
                              std::nullopt, BiometricEnrollmentSettings{}, storedPushToken(), enrollBiometricKey,
                              transactionTypes);
    auto recordFailure = platform::bindToOwner(
        weak_from_this(),
        [](AuthenticatorEnrollment& self, const DeviceAuthenticatorError& error) { self.recordServerStatus(error); });
    auto adoptAnswer = platform::bindToOwner(
        weak_from_this(),
        [](AuthenticatorEnrollment& self, const std::shared_ptr<AuthenticatorEnrollmentProtocol>& answer) {
            // An answer of another class is passed over: the factors stay as they are, and the
            // success is still recorded below.
            if (const auto updated = std::dynamic_pointer_cast<AuthenticatorEnrollment>(answer)) {
                // The answer's methods are read under its lock, then written under ours; never both at once.
                self.enrolledFactors_.setWrappedValue(updated->enrolledFactors());
            }
            // Has to follow the change of factors, because it also stores the enrollment; called
            // earlier, it would save the old factors.
            self.recordServerStatus(std::nullopt);
        });
    startEnrollment(setup->factory->makeEnrollTransaction(EnrollTransactionParameters{
                        storageManager_, cryptoManager_, restAPIClient_, std::move(context), shared_from_this(),
                        std::make_shared<VelkJWKGenerator>(logger_),
                        std::make_shared<VelkJWTGenerator>(logger_, std::make_shared<JSONEncoder>()),
                        applicationConfig_, setup->policy, logger_}),
                    [recordFailure, adoptAnswer, onCompletion = std::move(onCompletion)](
                        const std::shared_ptr<EnrollTransactionProtocol>& transaction, EnrollResult result) {
                        if (const auto* error = result.ifError()) {
                            // The transaction is null when the run has completed before, hence the
                            // check.
                            if (transaction) transaction->rollback();
                            recordFailure(*error);
                            onCompletion(platform::Result<void, DeviceAuthenticatorError>::failure(*error));
                            return;
                        }
                        if (transaction) transaction->cleanupOnSuccess();
                        adoptAnswer(result.value());
                        onCompletion(platform::Result<void, DeviceAuthenticatorError>::success());
                    });
}

// Needs no policy, so it checks the factory itself and does not go through updateSetup. The
// outcome passes from the transaction straight to the caller's completion, without
// recordServerStatus.
void AuthenticatorEnrollment::retrievePushChallenges(const AuthToken& authenticationToken,
                                                     std::int64_t allowedClockSkewInSeconds,
                                                     PushChallengesCompletion onCompletion) {
    const auto factory = transactionFactory();
    if (!factory) {
        onCompletion(
            platform::Result<std::vector<std::shared_ptr<PushChallengeProtocol>>, DeviceAuthenticatorError>::failure(
                DeviceAuthenticatorError::internalError(kNoTransactionFactory)));
        return;
    }
    const auto transaction = factory->makePullChallengeTransaction(PullChallengeTransactionParameters{
        restAPIClient_, shared_from_this(), authenticationToken, storageManager_, cryptoManager_,
        std::make_shared<VelkJWTGenerator>(logger_, std::make_shared<JSONEncoder>()), logger_, std::nullopt});
    transaction->pullChallenge(allowedClockSkewInSeconds, std::move(onCompletion));
}

// Settles the enrollment's standing after an operation: success clears the code, and a server API
// error that carries a code replaces it. With a code on record, a failure without one keeps it,
// and the next success removes it.
void AuthenticatorEnrollment::recordServerStatus(const std::optional<DeviceAuthenticatorError>& error) {
    if (!error) {
        clearServerError();
    } else if (error->kind() == DeviceAuthenticatorError::Kind::serverAPIError && error->errorModel() &&
               error->errorModel()->errorCode) {
        updateServerError(*error->errorModel()->errorCode);
    }
    // Any other failure says nothing about the enrollment's standing at the org: the code stays.

    try {
        // Stores even when the code did not change, since a re-enrolment may have replaced the
        // factors. A storage exception is caught here because it would otherwise skip the caller's
        // completion, which runs after this method.
        storageManager_->storeEnrollment(shared_from_this());
    } catch (const std::exception& storeError) {
        // The caller's operation is already decided; the in-memory code stands even though it was not saved.
        if (logger_) {
            logger_->error(logEventName_,
                           "Failed to store enrollment after recording server status: " +
                               DeviceAuthenticatorError::fromError(storeError).debugDescription(),
                           std::nullopt, __FILE__, __LINE__, "recordServerStatus(from:)");
        }
    }
}

// Storage goes first: if the deletion throws, cleanup() is not reached and the factors are left
// untouched, while the exception goes on to the caller.
void AuthenticatorEnrollment::deleteFromDevice() {
    storageManager_->deleteEnrollment(shared_from_this());
    cleanup();
}

// Leaves the stored enrollment record alone, which deleteFromDevice removes; here each factor is
// only told to clean up what belongs to it.
void AuthenticatorEnrollment::cleanup() {
    if (logger_) {
        logger_->info(logEventName_, "Cleanup called", std::nullopt, __FILE__, __LINE__, "cleanup()");
    }
    for (const auto& factor : enrolledFactors()) {
        factor->cleanup();
    }
}

// Builds the text from a dictionary of identifiers, the creation time and the factors. Whatever a
// factor's own description contains becomes part of it, so keep secrets out of those.
std::string AuthenticatorEnrollment::description() const {
    platform::ValueDictionary fields{
        {"orgHost", organization_.url.string()},
        {"enrollmentId", enrollmentId_},
        {"orgId", organization_.id},
        {"userId", user_.id},
        {"created", platform::iso8601::formatWithMilliseconds(creationDate_)},
        {"deviceId", deviceId_},
    };
    for (const auto& factor : enrolledFactors()) {
        // The class name is the key, so there is one entry per class: of two factors of the same
        // class the later one shows.
        fields[factorClassName(*factor)] = factor->description();
    }
    return platform::Value(fields).debugDescription();
}

}  // namespace velk::sdk
