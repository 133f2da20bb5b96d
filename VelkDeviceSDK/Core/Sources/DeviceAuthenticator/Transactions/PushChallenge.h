#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Date.h"
#include "Platform/Url.h"
#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/ChallengeProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// What the user answered to a push challenge.
enum class PushChallengeUserResponse { userNotResponded, userApproved, userDenied };

// A push challenge as the application sees it: where the sign-in comes from and the user's answer.
class PushChallengeProtocol : public virtual ChallengeProtocol {
public:
    virtual std::optional<std::string> clientLocation() const = 0;
    virtual std::optional<std::string> clientOS() const = 0;
    virtual PushChallengeUserResponse userResponse() const = 0;
    virtual void setUserResponse(PushChallengeUserResponse response) = 0;
};

// A challenge of a client-initiated backchannel sign-in, with the message the requesting client shows.
class CIBAChallengeProtocol : public virtual ChallengeProtocol {
public:
    virtual std::optional<std::string> cibaBindingMessage() const = 0;
};

// One push sign-in challenge of an org: its push-bind token, the details a screen shows, the user's answer, and
// resolve(), which answers it through a push challenge transaction. It comes from a notification's payload or
// from the org's list of pending challenges; whoever makes it sets the enrollment it is for.
//
// Every detail is read from the token when the object is made and never changes. The user's answer and the
// enrollment may be set and read from any thread. resolve() may be called more than once; each call runs a new
// transaction and calls its completion exactly once. Identity class: make with std::make_shared.
class PushChallenge : public PushChallengeProtocol,
                      public CIBAChallengeProtocol,
                      public std::enable_shared_from_this<PushChallenge> {
public:
    static constexpr const char* kPushBindJWTType = "velk-pushbind+jwt";
    static constexpr const char* kPayloadVersion = "KPZv1";
    static constexpr const char* kParseEvent = "Parse push challenge";

    // Reads the push payload ("payloadVersion" else "velk.payloadVersion", which must be "KPZv1" exactly;
    // "challenge" else "velk.challenge"; for each pair the first key counts only when it holds text) and decodes
    // its token as a "velk-pushbind+jwt" challenge. Checks neither signature nor times: answering does. Throws
    // pushNotRecognized for a payload without the version or the token (logged), and the token's own errors.
    static std::shared_ptr<const VelkBindJWT> parse(const platform::ValueDictionary& info,
                                                    std::int64_t allowedClockSkewInSeconds, bool validateJWT,
                                                    std::optional<std::string> accessGroupId,
                                                    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
                                                    std::shared_ptr<const platform::Clock> clock = nullptr);

    // The token's "challengeContext" claim when it is an object.
    static std::optional<velk::jwt::Json> challengeContextOf(const VelkBindJWT& pushBindJWT);

    // The clock (null: the system's) decides whether the challenge has expired when it is resolved.
    PushChallenge(std::shared_ptr<const VelkBindJWT> pushBindJWT, velk::jwt::Json challengeContext,
                  std::shared_ptr<PersistentStorageProtocol> storageManager,
                  std::shared_ptr<ApplicationConfig> applicationConfig,
                  std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                  std::shared_ptr<SignalsManager> signalsManager, std::shared_ptr<ServerAPIProtocol> restAPI,
                  std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::int64_t allowedClockSkewInSeconds,
                  std::shared_ptr<const platform::Clock> clock = nullptr);

    // ChallengeProtocol.
    std::string transactionId() const override { return transactionId_; }
    // The token's "iss" as a URL; none when it does not form one.
    std::optional<platform::Url> originURL() const override { return originURL_; }
    // The token's "iat".
    platform::Date transactionTime() const override { return transactionTime_; }
    std::optional<std::string> appInstanceName() const override { return appInstanceName_; }
    // Fails with securityError(jwtError "Push challenge expired") when now minus the allowed skew is past the
    // token's "exp" (exactly at it still counts); otherwise runs a push challenge transaction for the enrollment
    // and reports whether its answer reached the org.
    void resolve(IdentityStepCallback onIdentityStep, Completion onCompletion) override;

    // PushChallengeProtocol: the challenge context's "clientLocation" and "clientOS" texts.
    std::optional<std::string> clientLocation() const override { return clientLocation_; }
    std::optional<std::string> clientOS() const override { return clientOS_; }
    PushChallengeUserResponse userResponse() const override { return userResponse_.load(); }
    void setUserResponse(PushChallengeUserResponse response) override { userResponse_.store(response); }

    // CIBAChallengeProtocol: the challenge context's "bindingMessage" text.
    std::optional<std::string> cibaBindingMessage() const override { return cibaBindingMessage_; }

    // CIBA when the challenge context's "transactionType" is exactly "CIBA", LOGIN otherwise.
    TransactionType transactionType() const { return transactionType_; }
    // Never computed by the SDK.
    std::optional<bool> showClientLocation() const { return std::nullopt; }
    const velk::jwt::Json& challengeContext() const { return challengeContext_; }
    const std::shared_ptr<const VelkBindJWT>& pushBindJWT() const { return pushBindJWT_; }

    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment() const;
    void setEnrollment(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment);

    const std::shared_ptr<PersistentStorageProtocol>& storageManager() const { return storageManager_; }
    const std::shared_ptr<ApplicationConfig>& applicationConfig() const { return applicationConfig_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<SignalsManager>& signalsManager() const { return signalsManager_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    std::int64_t allowedClockSkewInSeconds() const { return allowedClockSkewInSeconds_; }

private:
    std::atomic<PushChallengeUserResponse> userResponse_{PushChallengeUserResponse::userNotResponded};
    const std::shared_ptr<const VelkBindJWT> pushBindJWT_;
    const velk::jwt::Json challengeContext_;
    const std::optional<platform::Url> originURL_;
    const std::string transactionId_;
    const std::optional<std::string> clientOS_;
    const std::optional<std::string> clientLocation_;
    const platform::Date transactionTime_;
    const std::optional<std::string> cibaBindingMessage_;
    const TransactionType transactionType_;
    const std::optional<std::string> appInstanceName_;

    mutable std::mutex enrollmentMutex_;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment_;

    const std::shared_ptr<PersistentStorageProtocol> storageManager_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<SignalsManager> signalsManager_;
    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::int64_t allowedClockSkewInSeconds_;
    const std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace velk::sdk
