/*
 * Turns a notification payload into a push-bind token, holds the details read from that token, and
 * answers the challenge through a transaction. parse() yields the token, challengeContextOf()
 * takes out the object that the constructor wants beside it, and the constructor copies each
 * detail into const members, leaving just the user's answer and the enrollment open to change.
 * resolve() checks expiry first and then hands the challenge itself to a
 * VelkTransactionPushChallenge.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/PushChallenge.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushChallenge.h"

namespace velk::sdk {

namespace {

// The first key's text when it holds text, else the second key's text, else none.
std::optional<std::string> payloadText(const platform::ValueDictionary& info, const char* key,
                                       const char* prefixedKey) {
    // A first key that is present without text falls through to the second: a numeric
    // "payloadVersion" beside a "velk.payloadVersion" of "KPZv1" gives "KPZv1". An empty text
    // still counts as text and ends the search.
    for (const char* name : {key, prefixedKey}) {
        const auto found = info.find(name);
        if (found == info.end()) continue;
        if (const std::string* text = found->second.ifString()) return *text;
    }
    return std::nullopt;
}

// A missing name and a value of another type look the same to the caller, so a malformed detail
// leaves its field empty instead of failing the constructor.
std::optional<std::string> contextText(const velk::jwt::Json& context, const char* name) {
    if (!context.is_object()) return std::nullopt;
    const auto found = context.find(name);
    if (found == context.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::shared_ptr<const VelkBindJWT> PushChallenge::parse(const platform::ValueDictionary& info,
                                                        std::int64_t allowedClockSkewInSeconds, bool validateJWT,
                                                        std::optional<std::string> accessGroupId,
                                                        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
                                                        std::shared_ptr<const platform::Clock> clock) {
    const auto version = payloadText(info, "payloadVersion", "velk.payloadVersion");
    // The version is settled before the challenge is looked up, so a payload of another version is
    // refused whatever else it carries.
    if (!version || *version != kPayloadVersion) {
        VELK_LOG_ERROR(logger, kParseEvent, "Push notification has unsupported payload version");
        throw DeviceAuthenticatorError::pushNotRecognized();
    }
    const auto token = payloadText(info, "challenge", "velk.challenge");
    if (!token) {
        VELK_LOG_ERROR(logger, kParseEvent, "Failed to parse push challenge");
        throw DeviceAuthenticatorError::pushNotRecognized();
    }
    // Exceptions from the token's constructor pass through to the caller unchanged; they are not
    // turned into pushNotRecognized.
    return std::make_shared<const VelkBindJWT>(*token, std::move(accessGroupId), validateJWT, VelkBindJWT::StringMap{},
                                               kPushBindJWTType, allowedClockSkewInSeconds, logger, std::move(clock));
}

std::optional<velk::jwt::Json> PushChallenge::challengeContextOf(const VelkBindJWT& pushBindJWT) {
    auto context = pushBindJWT.jwt().payload()["challengeContext"];
    // An array, text or null claim counts as absent, so a caller that gets a value may rely on it
    // being an object.
    if (!context || !context->is_object()) return std::nullopt;
    return context;
}

// Members are initialised in the order the class declares them. pushBindJWT_ and challengeContext_
// must stay declared ahead of the details, whose initialisers read those members because the
// parameters have already been moved from. The token must not be null. A missing "transactionType"
// compares unequal to "CIBA" and so gives LOGIN, as does "ciba".
PushChallenge::PushChallenge(std::shared_ptr<const VelkBindJWT> pushBindJWT, velk::jwt::Json challengeContext,
                             std::shared_ptr<PersistentStorageProtocol> storageManager,
                             std::shared_ptr<ApplicationConfig> applicationConfig,
                             std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                             std::shared_ptr<SignalsManager> signalsManager, std::shared_ptr<ServerAPIProtocol> restAPI,
                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                             std::int64_t allowedClockSkewInSeconds, std::shared_ptr<const platform::Clock> clock)
    : pushBindJWT_(std::move(pushBindJWT)),
      challengeContext_(std::move(challengeContext)),
      originURL_(platform::Url::parse(pushBindJWT_->iss())),
      transactionId_(pushBindJWT_->transactionId()),
      clientOS_(contextText(challengeContext_, "clientOS")),
      clientLocation_(contextText(challengeContext_, "clientLocation")),
      transactionTime_(static_cast<double>(pushBindJWT_->iat())),
      cibaBindingMessage_(contextText(challengeContext_, "bindingMessage")),
      transactionType_(contextText(challengeContext_, "transactionType") == "CIBA" ? TransactionType::CIBA
                                                                                   : TransactionType::LOGIN),
      appInstanceName_(pushBindJWT_->appInstanceName()),
      storageManager_(std::move(storageManager)),
      applicationConfig_(std::move(applicationConfig)),
      cryptoManager_(std::move(cryptoManager)),
      signalsManager_(std::move(signalsManager)),
      restAPI_(std::move(restAPI)),
      logger_(std::move(logger)),
      allowedClockSkewInSeconds_(allowedClockSkewInSeconds),
      clock_(std::move(clock)) {}

std::shared_ptr<AuthenticatorEnrollmentProtocol> PushChallenge::enrollment() const {
    // The pointer is copied under the lock, so the caller's enrollment stays alive even if another
    // thread replaces it right after.
    std::lock_guard lock(enrollmentMutex_);
    return enrollment_;
}

void PushChallenge::setEnrollment(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment) {
    std::lock_guard lock(enrollmentMutex_);
    enrollment_ = std::move(enrollment);
}

void PushChallenge::resolve(IdentityStepCallback onIdentityStep, Completion onCompletion) {
    const platform::Date now = clock_ ? clock_->now() : platform::Clock::system().now();
    // With an "exp" of 1000 and a skew of 300 the limit is 1300: a time of 1300.0 is accepted,
    // 1300.5 is refused. Adding as doubles avoids signed integer overflow for a huge "exp".
    const double latestAccepted =
        static_cast<double>(pushBindJWT_->exp()) + static_cast<double>(allowedClockSkewInSeconds_);
    if (now.timeIntervalSince1970() > latestAccepted) {
        // Runs on the calling thread before resolve() returns, and onIdentityStep is not called at
        // all.
        onCompletion(DeviceAuthenticatorError::securityError(SecurityError::jwtError("Push challenge expired")));
        return;
    }

    // Needs the object to be owned by a shared_ptr; otherwise this throws std::bad_weak_ptr, and
    // outside the try block it would reach the caller rather than the completion.
    auto self = shared_from_this();
    std::shared_ptr<VelkTransactionPushChallenge> transaction;
    try {
        transaction = VelkTransactionPossessionChallengeBase::make<VelkTransactionPushChallenge>(self);
    } catch (const std::exception& error) {
        // onCompletion has not been moved yet, so it can still be called here.
        onCompletion(DeviceAuthenticatorError::fromError(error));
        return;
    }
    // The adapter drops the HTTP result and the enrollment, as a ChallengeProtocol completion
    // takes just the error.
    transaction->verify(std::move(onIdentityStep),
                        [onCompletion = std::move(onCompletion)](
                            std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError> error,
                            std::shared_ptr<AuthenticatorEnrollment>) { onCompletion(std::move(error)); });
}

}  // namespace velk::sdk
