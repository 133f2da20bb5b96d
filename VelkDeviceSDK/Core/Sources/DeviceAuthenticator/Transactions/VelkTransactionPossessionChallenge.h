#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/HttpTypes.h"
#include "Platform/KeyRef.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

namespace velk::sdk {

// The engine of every answer to a sign-in challenge. It parses the org's challenge token, walks the questions
// the application must answer (account, device signals, consent), collects the integrations' signals, picks the
// device key the challenge asks for (falling back from the user-verification key to the proof-of-possession key),
// signs the answer token and sends it to the challenge's verification address. How an account is chosen and how
// each question is asked belong to the subclasses (the device challenge, the push challenge), through the hooks.
//
// Made only through make(), which parses the challenge with the subclass's parser. Threads: the run goes on on the
// thread that starts it or that answers the last question; the answer is signed there when its key asks nobody and
// that thread may wait on the outside, else by one task on the transaction signing queue; onCompletion runs on the
// HTTP client's delivery queue (or on the thread of an earlier failure).
// No locks: the steps of a run follow one another. The pending callbacks keep the transaction and its context
// alive until onCompletion has run, which happens exactly once.
class VelkTransactionPossessionChallengeBase : public VelkTransaction {
public:
    // How the user was verified, as the answer's "amr" claim says it.
    enum class AuthenticationMethodReference { fingerPrint, faceId, pin, none };

    // The key chosen to sign the answer.
    struct KeyData {
        std::string keyTag;  // becomes the answer's key id
        platform::KeyRef key;
        std::vector<AuthenticationMethodReference> amr;  // empty for a proof-of-possession key
        VelkBindJWT::KeyType keyType;
    };

    using KeyRequirements = std::vector<VelkBindJWT::KeyType>;
    using RemediationRequirements = std::vector<RemediationEvents>;
    using IdentityStepClosure = TransactionContext::IdentityStepClosure;
    using KeyCompletion = std::function<void(std::optional<KeyData>, std::optional<DeviceAuthenticatorError>)>;
    // The verification exchange (absent when nothing was sent), the error, and the enrollment that answered.
    using Completion = std::function<void(std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>,
                                          std::shared_ptr<AuthenticatorEnrollment>)>;

    static constexpr const char* kLogEventName = "TransactionPossessionChallenge";
    static constexpr const char* kDeviceBindJWTType = "velk-devicebind+jwt";
    static constexpr std::int64_t kAllowedClockSkewInSeconds = 60;

    // Proves that a transaction was made by make(); only make() can produce one.
    class ConstructionKey {
        friend class VelkTransactionPossessionChallengeBase;
        ConstructionKey() = default;
    };

    // Makes a transaction of class Transaction (whose constructor takes a ConstructionKey first and then the
    // arguments given here) and parses its challenge with Transaction's parser. Throws the parser's error, in
    // which case no transaction exists.
    template <class Transaction, class... Arguments>
    static std::shared_ptr<Transaction> make(Arguments&&... arguments) {
        auto transaction = std::make_shared<Transaction>(ConstructionKey{}, std::forward<Arguments>(arguments)...);
        VelkTransactionPossessionChallengeBase& base = *transaction;
        base.challengeRequestJWT_ = base.parseChallengeRequest(base.challengeRequest_);  // the subclass's parser
        return transaction;
    }

    // Key reads and the transaction's own authentication context ask presenceProvider.
    VelkTransactionPossessionChallengeBase(
        ConstructionKey, std::shared_ptr<ApplicationConfig> applicationConfig, std::string challengeRequest,
        std::optional<std::string> stateHandle, std::optional<platform::HttpHeaders> httpHeaders,
        std::optional<std::string> loginHint, std::shared_ptr<PersistentStorageProtocol> storageManager,
        std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<SignalsManager> signalsManager,
        std::shared_ptr<ServerAPIProtocol> restAPI, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
        std::shared_ptr<platform::UserPresenceProvider> presenceProvider = platform::userPresenceProvider());

    // Starts the run: the questions SelectAccount then DeviceSignals, then the key, the signature and the answer
    // to the org. onIdentityStep receives each question; onCompletion runs exactly once.
    void verify(IdentityStepClosure onIdentityStep, Completion onCompletion);

    const std::shared_ptr<ApplicationConfig>& applicationConfig() const { return applicationConfig_; }
    const std::string& challengeRequest() const { return challengeRequest_; }
    const std::optional<platform::HttpHeaders>& httpHeaders() const { return httpHeaders_; }
    // Never null once make() has returned.
    const std::shared_ptr<const VelkBindJWT>& challengeRequestJWT() const { return challengeRequestJWT_; }
    const std::optional<std::string>& stateHandle() const { return stateHandle_; }
    const std::shared_ptr<platform::LAContext>& localAuthenticationContext() const {
        return localAuthenticationContext_;
    }
    const std::shared_ptr<SignalsManager>& signalsManager() const { return signalsManager_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::shared_ptr<platform::UserPresenceProvider>& presenceProvider() const { return presenceProvider_; }
    const std::string& logEventName() const { return logEventName_; }

protected:
    using ContextRef = std::shared_ptr<TransactionContext>;

    // Hooks of the subclasses. A question's handler resumes with run() on the remaining events once it has its
    // answer, or ends the run through the context's complete() with the error and the context's enrollment.
    virtual void handleSelectAccountStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue);
    virtual void handleUserConsentStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue);
    virtual void handleDeviceSignalsStep(const ContextRef& transactionContext, RemediationRequirements appEventsQueue);
    // Tells the application (a non-fatal message) that a key failed and the next one is tried; resumes nothing.
    virtual void postRemediationMessage(const std::string& message, RemediationStepMessageReasonType reason,
                                        const DeviceAuthenticatorError& error, const ContextRef& transactionContext);
    // Reads the user-verification key; calls onCompletion exactly once, with a userVerification KeyData or an
    // error. The base answers nothing.
    virtual void tryReadUserVerificationKey(const std::string& keyTag,
                                            std::optional<UserVerificationChallengeRequirement> userVerificationType,
                                            const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                            const IdentityStepClosure& onIdentityStep, KeyCompletion onCompletion);

    // The engine's steps.
    virtual void run(RemediationRequirements requirements, const ContextRef& transactionContext);
    virtual void finishRemediation(const ContextRef& transactionContext);
    // Decodes and type-checks the challenge (not its signature). Throws the parser's error.
    virtual std::shared_ptr<const VelkBindJWT> parseChallengeRequest(const std::string& challengeRequest);
    virtual void signJWTAndSendRequest(const ContextRef& transactionContext, KeyRequirements keysRequirements);

    // The enrollment's key tags and method id for the challenge's method; the base knows none.
    virtual std::optional<std::string> getProofOfPossessionKeyTag(VelkBindJWT::MethodType methodType,
                                                                  const AuthenticatorEnrollment& enrollment);
    virtual std::optional<std::string> getUserVerificationKeyTag(VelkBindJWT::MethodType methodType,
                                                                 const AuthenticatorEnrollment& enrollment);
    virtual std::optional<std::string> getMethodEnrollmentId(const AuthenticatorEnrollment& enrollment);

    // The signed answer token. Throws the storage's, the device model's or the signer's error.
    virtual std::string generateResponseJWT(const VelkBindJWT& challengeRequest, const KeyData& key,
                                            const AuthenticatorEnrollment& enrollment,
                                            const std::optional<DeviceSignals>& deviceSignals,
                                            VelkUserConsentValue userConsent,
                                            const std::optional<std::vector<_IntegrationData>>& integrations,
                                            const std::optional<std::vector<_IntegrationData>>& signalProviders);
    // The answer's "challengeResponseContext": consent, the request's Origin and the transaction type.
    virtual VelkBindJWT::StringMap challengeResponseContext(VelkUserConsentValue userConsent,
                                                            const VelkBindJWT& challengeRequest);

    // The key chain: the chosen key type's key, read and then signed with (or the next key tried).
    void tryReadSigningKey(VelkBindJWT::KeyType keyType, VelkBindJWT::MethodType methodType,
                           const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                           std::optional<UserVerificationChallengeRequirement> userVerificationType,
                           const IdentityStepClosure& onIdentityStep, KeyCompletion onCompletion);
    void tryReadProofOfPossessionKey(const std::string& keyTag, const KeyCompletion& onCompletion);
    void readSigningKey(std::optional<KeyData> key, std::optional<DeviceAuthenticatorError> error,
                        const ContextRef& transactionContext, KeyRequirements keysRequirements);
    void fallBackToNextKey(const DeviceAuthenticatorError& error, KeyRequirements keysRequirements,
                           const ContextRef& transactionContext);

    // How the user would be verified on this machine now: "none" when device-owner authentication cannot be
    // evaluated, else by the biometry type (no biometry: the account password, "pin").
    AuthenticationMethodReference deviceOwnerAuthenticationMethod() const;

    // The key requirements a challenge implies when none are stored in the context.
    static KeyRequirements derivedKeyRequirements(const VelkBindJWT& challengeRequest);
    // Whether the error is the user's cancel of user verification.
    static bool isUserCancel(const DeviceAuthenticatorError& error);

private:
    // The context's completion: sends the token to the verification address and reports to onCompletion.
    void sendAnswer(std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error,
                    std::shared_ptr<AuthenticatorEnrollment> enrollment, const Completion& onCompletion);
    void logVerificationAnswer(const std::shared_ptr<const HTTPURLResult>& result) const;

    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    const std::string challengeRequest_;
    const std::optional<platform::HttpHeaders> httpHeaders_;
    std::shared_ptr<const VelkBindJWT> challengeRequestJWT_;
    const std::optional<std::string> stateHandle_;
    const std::shared_ptr<platform::UserPresenceProvider> presenceProvider_;
    std::shared_ptr<platform::LAContext> localAuthenticationContext_;
    const std::shared_ptr<SignalsManager> signalsManager_;
    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::string logEventName_ = kLogEventName;
};

// "fpt", "face", "pin", "none".
const char* rawValue(VelkTransactionPossessionChallengeBase::AuthenticationMethodReference reference);

}  // namespace velk::sdk
