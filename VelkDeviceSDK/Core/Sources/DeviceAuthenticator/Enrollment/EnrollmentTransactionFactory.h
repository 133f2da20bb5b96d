#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Result.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentContext.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkLogger/VelkLoggerProtocol.h"

// The transactions an enrollment starts on itself (a push-token update, a re-enrolment that adds or drops
// the user-verification key or switches CIBA, a pull of pending push challenges), as the enrollment sees
// them. The transactions layer implements these interfaces and registers its factory at set-up; tests
// register fakes.
namespace velk::sdk {

class ServerAPIProtocol;

// An enroll transaction: one attempt to enroll, or to update the enrollment it was given.
class EnrollTransactionProtocol {
public:
    using MetadataReceived = std::function<void(const AuthenticatorMetaDataModel&)>;
    using Completion = std::function<void(
        platform::Result<std::shared_ptr<AuthenticatorEnrollmentProtocol>, DeviceAuthenticatorError>)>;

    virtual ~EnrollTransactionProtocol() = default;

    // Runs the attempt. The metadata callback may be empty. The completion receives the resulting enrollment
    // or the error, once, on the thread where the last exchange finished.
    virtual void enroll(MetadataReceived onMetadataReceived, Completion onCompletion) = 0;
    // Deletes the keys the attempt generated; for a failed attempt.
    virtual void rollback() = 0;
    // The clean-up after a successful attempt.
    virtual void cleanupOnSuccess() = 0;
};

// A pull of the org's pending push challenges for one enrollment.
class PullChallengeTransactionProtocol {
public:
    virtual ~PullChallengeTransactionProtocol() = default;

    // The completion receives the challenges or the error, once.
    virtual void pullChallenge(std::int64_t allowedClockSkewInSeconds,
                               AuthenticatorEnrollmentProtocol::PushChallengesCompletion completion) = 0;
};

// What an enroll transaction (or its push-token subclass) is made with, in the initialiser's order.
struct EnrollTransactionParameters {
    std::shared_ptr<PersistentStorageProtocol> storageManager;
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager;
    std::shared_ptr<ServerAPIProtocol> restAPI;
    EnrollmentContext enrollmentContext;
    // Null for a new enrollment.
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentToUpdate;
    // Both may be null (the push-token update has neither).
    std::shared_ptr<VelkJWKGenerator> jwkGenerator;
    std::shared_ptr<VelkJWTGenerator> jwtGenerator;
    std::shared_ptr<ApplicationConfig> applicationConfig;
    // May be null.
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicy;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger;
};

// What a pull-challenge transaction is made with.
struct PullChallengeTransactionParameters {
    std::shared_ptr<ServerAPIProtocol> restAPI;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment;
    AuthToken authenticationToken;
    std::shared_ptr<PersistentStorageProtocol> storageManager;
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager;
    std::shared_ptr<VelkJWTGenerator> jwtGenerator;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger;
    std::optional<std::string> loginHint;
};

// Makes the transactions an enrollment starts.
class EnrollmentTransactionFactory {
public:
    virtual ~EnrollmentTransactionFactory() = default;

    // A re-enrolment of the given enrollment (user verification, CIBA).
    virtual std::shared_ptr<EnrollTransactionProtocol> makeEnrollTransaction(
        EnrollTransactionParameters parameters) = 0;
    // A push-token update: an enroll transaction that registers a new push token and stores nothing.
    virtual std::shared_ptr<EnrollTransactionProtocol> makePushTokenUpdateTransaction(
        EnrollTransactionParameters parameters) = 0;
    virtual std::shared_ptr<PullChallengeTransactionProtocol> makePullChallengeTransaction(
        PullChallengeTransactionParameters parameters) = 0;

    // The factory that enrollments made without one of their own use; null until the transactions layer
    // registers one. Thread-safe.
    static std::shared_ptr<EnrollmentTransactionFactory> shared();
    static void setShared(std::shared_ptr<EnrollmentTransactionFactory> factory);
};

}  // namespace velk::sdk
