#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkUserConsentValue.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class RemediationStep;
class VelkFactorPush;

// A kind of device key as the SDK offers it to applications; coded as its integer.
enum class VelkKeyType { proofOfPossession = 0, userVerification = 1, unknown = 2 };

// The case of a raw value; no value for any other number.
std::optional<VelkKeyType> velkKeyTypeFromRawValue(std::int64_t rawValue);

// The enrollment's first push method; null when it has none.
std::shared_ptr<VelkFactorPush> firstPushMethod(const AuthenticatorEnrollment& enrollment);

// The base of every operation the SDK performs against an org for one enrollment (enroll and update, delete,
// the sign-in challenges, the pull of push challenges): the services they share, which device keys identify an
// enrollment, and the short-lived authentication token ("velk-enrollmentupdate+jwt") with which a transaction
// speaks for an enrollment when no access token is at hand.
//
// No locks: fields are fixed at construction. Identity class: subclasses are made with std::make_shared, and
// a transaction's pending callbacks keep it alive until its final completion has run.
class VelkTransaction : public std::enable_shared_from_this<VelkTransaction> {
public:
    // The questions of a challenge run, handled first to last.
    enum class RemediationEvents { SelectAccount, UserConsent, DeviceSignals };

    // The shared state of one challenge run, passed by reference from step to step. Not synchronised: the
    // steps of a run follow one another, each starting the next when it has finished.
    class TransactionContext {
    public:
        using IdentityStepClosure = std::function<void(std::shared_ptr<RemediationStep>)>;
        // The signed answer token (non-empty on success), the error, and the enrollment that answered.
        using CompletionClosure =
            std::function<void(std::optional<std::string>, std::optional<DeviceAuthenticatorError>,
                               std::shared_ptr<AuthenticatorEnrollment>)>;

        TransactionContext(std::shared_ptr<const VelkBindJWT> challengeRequest,
                           IdentityStepClosure appIdentityStepClosure, CompletionClosure appCompletionClosure);

        const IdentityStepClosure& appIdentityStepClosure() const { return appIdentityStepClosure_; }
        const CompletionClosure& appCompletionClosure() const { return appCompletionClosure_; }
        const std::shared_ptr<const VelkBindJWT>& challengeRequest() const { return challengeRequest_; }

        // Ends the run: calls the completion closure with the outcome, then lets go of both application
        // callbacks, which breaks the cycle between the run's steps, the context and the transaction. A second
        // call finds no closure and does nothing.
        void complete(std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error,
                      std::shared_ptr<AuthenticatorEnrollment> enrollment);

        // Written by the account-selection step.
        const std::shared_ptr<AuthenticatorEnrollment>& enrollment() const { return enrollment_; }
        void setEnrollment(std::shared_ptr<AuthenticatorEnrollment> enrollment) { enrollment_ = std::move(enrollment); }
        // Written by the consent step and the key logic.
        VelkUserConsentValue userConsentResponseValue() const { return userConsentResponseValue_; }
        void setUserConsentResponseValue(VelkUserConsentValue value) { userConsentResponseValue_ = value; }
        // Written by the device-signals step.
        const std::optional<DeviceSignals>& deviceSignals() const { return deviceSignals_; }
        void setDeviceSignals(std::optional<DeviceSignals> signals) { deviceSignals_ = std::move(signals); }
        // Key types in order of preference, once the key logic has fixed them.
        const std::optional<std::vector<VelkBindJWT::KeyType>>& keyRequirements() const { return keyRequirements_; }
        void setKeyRequirements(std::optional<std::vector<VelkBindJWT::KeyType>> requirements) {
            keyRequirements_ = std::move(requirements);
        }
        const std::optional<std::vector<_IntegrationData>>& integrations() const { return integrations_; }
        void setIntegrations(std::optional<std::vector<_IntegrationData>> value) { integrations_ = std::move(value); }
        const std::optional<std::vector<_IntegrationData>>& signalProviders() const { return signalProviders_; }
        void setSignalProviders(std::optional<std::vector<_IntegrationData>> value) {
            signalProviders_ = std::move(value);
        }

    private:
        IdentityStepClosure appIdentityStepClosure_;
        CompletionClosure appCompletionClosure_;
        const std::shared_ptr<const VelkBindJWT> challengeRequest_;
        std::shared_ptr<AuthenticatorEnrollment> enrollment_;
        VelkUserConsentValue userConsentResponseValue_ = VelkUserConsentValue::approved;
        std::optional<DeviceSignals> deviceSignals_;
        std::optional<std::vector<VelkBindJWT::KeyType>> keyRequirements_;
        std::optional<std::vector<_IntegrationData>> integrations_;
        std::optional<std::vector<_IntegrationData>> signalProviders_;
    };

    // The token, or the error; exactly one call.
    using AuthenticationTokenCompletion =
        std::function<void(std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error)>;

    static constexpr const char* kAuthenticationTokenType = "velk-enrollmentupdate+jwt";

    VelkTransaction(std::optional<std::string> loginHint, std::shared_ptr<PersistentStorageProtocol> storageManager,
                    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                    std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~VelkTransaction() = default;

    VelkTransaction(const VelkTransaction&) = delete;
    VelkTransaction& operator=(const VelkTransaction&) = delete;

    // The tag of the key that proves the enrollment is this device's: the first push method's; none without one.
    virtual std::optional<std::string> proofOfPossessionKeyTag(const AuthenticatorEnrollment& enrollment) const;
    // The first push method's user-verification key tag, which it may lack; none without a push method.
    virtual std::optional<std::string> userVerificationKeyTag(const AuthenticatorEnrollment& enrollment) const;

    // Signs an authentication token for the enrollment with its user-verification key when it has one, else its
    // proof-of-possession key. The key is read on the calling thread, without asking the user; the token is
    // signed by one task on the global default queue, where a key that needs the user asks through its
    // authentication context. Failures found before signing complete on the calling thread:
    //   no proof-of-possession key tag   internalError "Proof of possession key tag is not found"
    //   no key under the chosen tag      securityError(jwtError "Failed to read private key")
    //   signing fails                    securityError with the signer's SecurityError, else jwtError
    //                                    "Failed to sign jwt"
    // each logged at error level under "JWT generating error".
    void generateAuthenticationJWTString(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                         AuthenticationTokenCompletion onCompletion);

    const std::optional<std::string>& loginHint() const { return loginHint_; }
    const std::shared_ptr<PersistentStorageProtocol>& storageManager() const { return storageManager_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<VelkJWTGenerator>& jwtGenerator() const { return jwtGenerator_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    const std::optional<std::string> loginHint_;
    const std::shared_ptr<PersistentStorageProtocol> storageManager_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
