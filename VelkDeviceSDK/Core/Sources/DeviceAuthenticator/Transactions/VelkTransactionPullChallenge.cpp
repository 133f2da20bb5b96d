/*
 * Fetches the push challenges waiting for an enrollment and turns them into ready PushChallenge
 * objects. pullChallenge takes the address from the enrollment's push method, sends one request
 * through restAPI_ and moves the answer to a global queue, where challengesFrom decodes it.
 * Failures go through fail, which logs and then completes, so the caller gets either an error or a
 * list, which may be empty. The answer as a whole must be well formed, while a single token that
 * can't be parsed only drops its own entry.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPullChallenge.h"

#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

namespace velk::sdk {

namespace {

// Deeper answers are no list of push payloads; they are refused before they are parsed.
constexpr std::size_t kMaximumAnswerNesting = 32;

}  // namespace

VelkTransactionPullChallenge::VelkTransactionPullChallenge(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
                                                           AuthToken authenticationToken,
                                                           std::shared_ptr<ServerAPIProtocol> restAPI,
                                                           std::shared_ptr<PersistentStorageProtocol> storageManager,
                                                           std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                           std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : VelkTransaction(std::nullopt, std::move(storageManager), std::move(cryptoManager), nullptr, std::move(logger)),
      restAPI_(std::move(restAPI)),
      enrollment_(std::move(enrollment)),
      authenticationToken_(std::move(authenticationToken)) {}

// Empty when the enrollment isn't an AuthenticatorEnrollment, has no push method, or its push
// method carries no links or no pending link. A link that is present still has to get through
// Url::parse.
std::optional<platform::Url> VelkTransactionPullChallenge::pendingLink() const {
    const auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment_);
    const auto push = enrollment ? firstPushMethod(*enrollment) : nullptr;
    if (!push) return std::nullopt;
    const auto& links = push->factorData()->pushLinks();
    if (!links || !links->pendingLink) return std::nullopt;
    return platform::Url::parse(*links->pendingLink);
}

void VelkTransactionPullChallenge::fail(
    const DeviceAuthenticatorError& error,
    const AuthenticatorEnrollmentProtocol::PushChallengesCompletion& completion) const {
    VELK_LOG_ERROR(logger(), kPullFailedEvent, "Error: " + error.debugDescription());
    completion(platform::Result<Challenges, DeviceAuthenticatorError>::failure(error));
}

// A missing link completes with an error on the caller's thread before anything is sent; every
// later outcome is delivered from the global queue. The object must already be owned by a
// shared_ptr, since shared_from_this throws otherwise.
void VelkTransactionPullChallenge::pullChallenge(std::int64_t allowedClockSkewInSeconds,
                                                 AuthenticatorEnrollmentProtocol::PushChallengesCompletion completion) {
    const auto link = pendingLink();
    if (!link) {
        fail(DeviceAuthenticatorError::internalError("Failed to read update push token url"), completion);
        return;
    }
    // Held by both closures, so the transaction outlives the request and the queued decoding even
    // if the caller drops it.
    auto self = std::static_pointer_cast<VelkTransactionPullChallenge>(shared_from_this());
    restAPI_->pendingChallenge(
        *link, authenticationToken_,
        [self, allowedClockSkewInSeconds, completion = std::move(completion)](
            std::shared_ptr<const HTTPURLResult> result, std::optional<DeviceAuthenticatorError> error) {
            // Parsing and the completion leave the thread that delivered the answer, so a long
            // list doesn't hold it up.
            platform::DispatchQueue::global(platform::QualityOfService::defaultQoS)
                ->async([self, allowedClockSkewInSeconds, completion, result, error] {
                    // The error is looked at first; the result is only decoded when there is none.
                    if (error) return self->fail(*error, completion);
                    auto challenges = self->challengesFrom(result, allowedClockSkewInSeconds);
                    if (const auto* failure = challenges.ifError()) return self->fail(*failure, completion);
                    completion(std::move(challenges));
                });
        });
}

// Works in two passes: first every array element must be an object, then each payload is parsed by
// itself. So [{...}, 5] fails outright, [] succeeds with no challenges, and three objects whose
// second token is rejected give two challenges in the order received.
platform::Result<VelkTransactionPullChallenge::Challenges, DeviceAuthenticatorError>
VelkTransactionPullChallenge::challengesFrom(const std::shared_ptr<const HTTPURLResult>& result,
                                             std::int64_t allowedClockSkewInSeconds) const {
    using Outcome = platform::Result<Challenges, DeviceAuthenticatorError>;
    if (!result || !result->data) {
        return Outcome::failure(DeviceAuthenticatorError::genericError("Server replied with empty response"));
    }
    const auto undecodable =
        Outcome::failure(DeviceAuthenticatorError::genericError("Failed to decode server payload"));
    // A view over the answer's bytes with an explicit length, as the data need not end in a zero;
    // result keeps the bytes alive while it is used.
    const std::string_view text(reinterpret_cast<const char*>(result->data->data()), result->data->size());
    if (!platform::json::nestingWithin(text, kMaximumAnswerNesting)) return undecodable;
    const auto body = platform::json::tryParse(text);
    if (!body || !body->is_array()) return undecodable;
    std::vector<platform::ValueDictionary> payloads;
    for (const auto& element : *body) {
        // This check is what allows ifDictionary to be dereferenced on the next step.
        if (!element.is_object()) return undecodable;
        payloads.push_back(*platform::json::toValue(element).ifDictionary());
    }

    const auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment_);
    const auto applicationConfig = enrollment ? enrollment->applicationConfig() : nullptr;
    Challenges challenges;
    for (const auto& payload : payloads) {
        std::shared_ptr<const VelkBindJWT> token;
        std::optional<velk::jwt::Json> context;
        // A throw from either call leaves context empty, so that one test below covers both a
        // rejected token and an unreadable context.
        try {
            token = PushChallenge::parse(payload, allowedClockSkewInSeconds, true, cryptoManager()->accessGroupId(),
                                         logger());
            context = PushChallenge::challengeContextOf(*token);
        } catch (const std::exception&) {
        }
        if (!context) {
            VELK_LOG_WARNING(logger(), kPullFailedEvent, "Failed to parse JWT. Payload is invalid or expired");
            continue;
        }
        auto challenge = std::make_shared<PushChallenge>(
            std::move(token), std::move(*context), storageManager(), applicationConfig, cryptoManager(),
            std::make_shared<SignalsManager>(nullptr, logger()), restAPI_, logger(), allowedClockSkewInSeconds);
        // Each challenge is tied to the enrollment it was pulled for.
        challenge->setEnrollment(enrollment_);
        challenges.push_back(std::move(challenge));
    }
    return Outcome::success(std::move(challenges));
}

}  // namespace velk::sdk
