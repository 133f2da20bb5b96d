#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/AuthenticationTokenEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentMethodViews.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ThreadSafeProperty.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class AuthenticatorPolicy;
class ServerAPIProtocol;

// One enrollment of this device for one user of one org: its identifiers, its enrolled methods (factor
// objects), the org's last error code for it, and the services it needs to act on itself. Stores make one
// for every enrollment they read, with themselves as its storage manager, so its own saves go back to the
// store that built it.
//
// It can re-register its push token, pull pending push challenges, re-enrol itself to add or drop the
// user-verification key or to switch CIBA transactions, record the org's error code from an exchange, and
// delete itself from the device.
//
// Threads: the factor list has a read-write lock of its own and the server error a mutex; everything else
// is fixed at construction. Nothing is dispatched: completions run where the transactions call them (a
// network thread), or at once on the caller's thread when the org's policy cannot be read. Completions hold
// the enrollment weakly: one released before its transaction finishes is neither updated nor stored, and
// the caller's completion still runs.
//
// It is also what the authentication-token builder signs a token for.
//
// Identity class: make with std::make_shared.
class AuthenticatorEnrollment : public QuarnelAuthenticatorEnrollmentProtocol,
                                public AuthenticationTokenEnrollment,
                                public std::enable_shared_from_this<AuthenticatorEnrollment> {
public:
    using Factors = std::vector<std::shared_ptr<VelkFactor>>;

    // The user-defaults key prefix of the last push token registered successfully; the enrollment id follows.
    static constexpr const char* kDeviceTokenKeyPrefix = "device_token_";

    // Stores the values. Push tokens go to userDefaults, by default the standard user defaults of the running
    // process (not the application group's suite, so the application and its extension each keep their own
    // push tokens). Without a transaction factory the one registered with EnrollmentTransactionFactory::setShared
    // is used when a transaction is made. The method views come from the product layer (FactorMethodViews);
    // without them the enrollment answers no method views.
    AuthenticatorEnrollment(Organization organization, User user, std::string enrollmentId, std::string deviceId,
                            std::optional<ServerErrorCode> serverError, platform::Date creationDate,
                            Factors enrolledFactors, std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                            std::shared_ptr<ServerAPIProtocol> restAPIClient,
                            std::shared_ptr<PersistentStorageProtocol> storageManager,
                            std::shared_ptr<ApplicationConfig> applicationConfig,
                            std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                            std::shared_ptr<EnrollmentTransactionFactory> transactionFactory = nullptr,
                            std::shared_ptr<const EnrollmentMethodViews> methodViews = nullptr,
                            std::shared_ptr<platform::UserDefaults> userDefaults = platform::UserDefaults::standard());

    AuthenticatorEnrollment(const AuthenticatorEnrollment&) = delete;
    AuthenticatorEnrollment& operator=(const AuthenticatorEnrollment&) = delete;

    // Identity.
    std::string enrollmentId() const override { return enrollmentId_; }
    Organization organization() const override { return organization_; }
    User user() const override { return user_; }
    std::string deviceId() const override { return deviceId_; }
    platform::Url orgURL() const override { return organization_.url; }
    std::string userId() const override { return user_.id; }
    std::optional<std::string> userName() const override { return user_.name; }
    platform::Date creationDate() const { return creationDate_; }
    // The org's URL as absolute text, exactly as stored.
    std::string organizationUrl() const override { return organization_.url.string(); }

    // A copy of the enrolled methods, read under the list's read lock.
    Factors enrolledFactors() const { return enrolledFactors_.wrappedValue(); }
    // Each enrolled method's proof-of-possession key tag, in list order, from the list read under its read
    // lock (a method's tag never changes); none for a method without one.
    std::vector<std::optional<std::string>> proofOfPossessionKeyTags() const override;

    // True as soon as one enrolled method holds a user-verification key.
    bool userVerificationEnabled() const override;
    // True as soon as one push method's transaction types contain CIBA.
    bool isCIBAEnabled() const override;
    // The first enrolled method of each kind, as a new view; null when there is none.
    std::shared_ptr<PushMethod> pushMethod() const override;
    std::shared_ptr<SignedNonceMethod> signedNonceMethod() const override;
    std::shared_ptr<TOTPMethod> totpMethod() const override;

    // The org's last error code for this enrollment, and the state it gives (active without one).
    std::optional<ServerErrorCode> serverError() const;
    EnrollmentState state() const override;
    // Set or clear the code in memory only.
    void updateServerError(const ServerErrorCode& serverError) override;
    void clearServerError() override;

    // Registers a new push token with the org. Fails at once with genericError "Failed to fetch
    // authenticator policy" when the org's policy is not stored. On success the token's bytes are kept under
    // "device_token_" + enrollment id in the standard user defaults, for later re-enrolments.
    void updatePushToken(const platform::Bytes& token, const std::optional<std::string>& accessToken,
                         Completion onCompletion) override;
    // Re-enrols to add (enable) or remove the user-verification key; the enrolled methods are replaced by
    // the org's answer. The same policy failure as above.
    void updateUserVerification(const std::optional<std::string>& accessToken, bool enable,
                                Completion onCompletion) override;
    // Re-enrols for LOGIN and CIBA (enable) or LOGIN alone. The same policy failure as above.
    void updateCIBATransactions(const std::optional<std::string>& accessToken, bool enable,
                                Completion onCompletion) override;
    // The org's pending push challenges; the completion is the pull transaction's, unchanged.
    void retrievePushChallenges(const AuthToken& authenticationToken, std::int64_t allowedClockSkewInSeconds,
                                PushChallengesCompletion onCompletion) override;

    // Records the outcome of an exchange with the org and stores the enrollment: success clears the error
    // code; a server failure whose body carries an error code sets it; any other failure leaves it. A
    // failure to store is logged at error level and not reported.
    void recordServerStatus(const std::optional<DeviceAuthenticatorError>& error);

    // Removes the enrollment from its store, then its methods' keys from the device. Throws the store's
    // error, and then leaves the keys and methods in place.
    void deleteFromDevice() override;
    // Deletes every enrolled method's keys, in list order.
    void cleanup();

    // Keeps the push token the org now has under "device_token_" + enrollment id, for later re-enrolments. A
    // failed write is logged at error level and not reported: the org already has the token.
    void storePushToken(const platform::Bytes& token);

    // {"created": ..., "deviceId": ..., "enrollmentId": ..., "orgHost": ..., "orgId": ..., "userId": ...,
    //  "<factor class>": "<factor description>", ...}: one entry per factor class, so of two factors of one
    // class only the later is shown. No secrets.
    std::string description() const;

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPIClient() const { return restAPIClient_; }
    const std::shared_ptr<PersistentStorageProtocol>& storageManager() const { return storageManager_; }
    const std::shared_ptr<ApplicationConfig>& applicationConfig() const { return applicationConfig_; }
    const std::shared_ptr<platform::UserDefaults>& userDefaultsStorage() const { return userDefaultsStorage_; }
    const std::string& logEventName() const { return logEventName_; }

private:
    enum class ReEnrolment { userVerification, cibaTransactions };

    // What every update starts from: the org's stored policy and a transaction factory.
    struct UpdateSetup {
        std::shared_ptr<AuthenticatorPolicy> policy;
        std::shared_ptr<EnrollmentTransactionFactory> factory;
    };
    // None, with the completion called at once with the error, when the policy cannot be read or no factory
    // is registered.
    std::optional<UpdateSetup> updateSetup(const Completion& onCompletion) const;
    // The org's stored policy, or null (the read error is dropped).
    std::shared_ptr<AuthenticatorPolicy> fetchPolicy() const;
    // The push token kept by the last successful update, or `empty`.
    DeviceToken storedPushToken() const;
    std::shared_ptr<EnrollmentTransactionFactory> transactionFactory() const;
    void reEnrol(ReEnrolment kind, const std::optional<std::string>& accessToken, bool enable, Completion onCompletion);

    const std::string enrollmentId_;
    const Organization organization_;
    const User user_;
    const std::string deviceId_;
    const platform::Date creationDate_;
    ThreadSafeProperty<Factors> enrolledFactors_;
    mutable std::mutex serverErrorMutex_;
    std::optional<ServerErrorCode> serverError_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<ServerAPIProtocol> restAPIClient_;
    const std::shared_ptr<PersistentStorageProtocol> storageManager_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    const std::shared_ptr<platform::UserDefaults> userDefaultsStorage_;
    const std::shared_ptr<EnrollmentTransactionFactory> transactionFactory_;
    const std::shared_ptr<const EnrollmentMethodViews> methodViews_;
    const std::string logEventName_ = "AuthenticatorEnrollment";
};

}  // namespace velk::sdk
