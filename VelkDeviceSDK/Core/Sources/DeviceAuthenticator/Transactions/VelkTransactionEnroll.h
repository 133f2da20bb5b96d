#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Result.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentContext.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentMethodViews.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollingFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollmentSummary.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

namespace velk::sdk {

// Adds this device as an authenticator of an org user, or updates an existing enrollment (user verification
// on or off, CIBA, a new push token, the device re-registered). One object serves one attempt:
//
//   new enrollment                 org id ("/.well-known/velk-organization"), metadata download, enroll (POST)
//   update with the org's policy   update (PUT), after signing an authentication token without an access token
//   update without a policy        metadata download, then update; each signs a token when it has no
//                                  credential of its own (an activation token serves the download only)
//
// The downloaded metadata is stored as the org's policy before anything else happens. Every method the class
// enrolls gets its keys (reused when the enrollment to update has them, otherwise generated and recorded), the
// device is described (a new device object with a new client-instance key when the org has no device record
// here), and the org's answer becomes a stored AuthenticatorEnrollment with the org's device record.
//
// The attempt never cleans up by itself: after the completion its caller calls rollback() for a failure (the
// keys generated in this attempt go; a stored policy stays) or cleanupOnSuccess() for a success.
//
// Threads: no queue, no lock. The steps run one after another on the caller's thread up to the first request
// or signing, then on the queue where that finished; the fields are written along that one chain, so one
// attempt per object. The pending callbacks keep the transaction alive until the completion has run.
//
// Make with std::make_shared. The base class enrolls push methods; QuarnelTransactionEnroll (product layer)
// enrolls signed-nonce methods instead.
class VelkTransactionEnroll : public VelkTransaction, public EnrollTransactionProtocol {
public:
    using EnrollmentResult =
        platform::Result<std::shared_ptr<AuthenticatorEnrollmentProtocol>, DeviceAuthenticatorError>;
    using OrgIdCompletion = std::function<void(std::optional<std::string>, std::optional<DeviceAuthenticatorError>)>;

    static constexpr const char* kLogEventName = "EnrollTransaction";

    // Null generators are made over the logger. The enrollment to update must be an AuthenticatorEnrollment and
    // the policy an AuthenticatorPolicy (what stores and managers hand out); anything else throws
    // std::invalid_argument. A null enrollment makes a new enrollment.
    explicit VelkTransactionEnroll(EnrollTransactionParameters parameters);

    // EnrollTransactionProtocol. The completion runs exactly once: on the calling thread when the attempt
    // fails before its first request or signing, otherwise where the last of them finished. The metadata
    // callback runs before the enroll or update request, and only when metadata was downloaded.
    void enroll(MetadataReceived onMetadataReceived, Completion onCompletion) override;
    // Deletes the key pairs generated in this attempt and the new client-instance key; never reused keys, never
    // storage.
    void rollback() override;
    // After an update that removed user verification (enrollBiometricKey false), removes every method's
    // user-verification key of the enrollment as it was before the update. Otherwise nothing.
    void cleanupOnSuccess() override;

    // With an enrollment to update, its org id at once; otherwise the org's answer ("id" as a string). A body
    // that is JSON without a string "id" answers neither an id nor an error.
    void getOrgId(OrgIdCompletion onCompletion);

    const EnrollmentContext& enrollmentContext() const { return enrollmentContext_; }
    const std::shared_ptr<AuthenticatorEnrollment>& enrollmentToUpdate() const { return enrollmentToUpdate_; }
    const std::shared_ptr<AuthenticatorPolicy>& authenticatorPolicy() const { return authenticatorPolicy_; }
    const std::shared_ptr<VelkJWKGenerator>& jwkGenerator() const { return jwkGenerator_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPI() const { return restAPI_; }
    const std::shared_ptr<ApplicationConfig>& applicationConfig() const { return applicationConfig_; }
    const std::optional<AuthenticatorMetaDataModel>& metaData() const { return metaData_; }
    const std::optional<VelkDeviceEnrollment>& deviceEnrollment() const { return deviceEnrollment_; }
    const std::optional<std::string>& orgId() const { return orgId_; }
    // The tags of every key pair generated in this attempt (not those reused), in generation order.
    const std::vector<std::string>& factorsKeyTags() const { return factorsKeyTags_; }
    // The tag of the client-instance key made for a new device object; none otherwise.
    const std::optional<std::string>& clientInstanceKeyTag() const { return clientInstanceKeyTag_; }
    const std::string& logEventName() const { return logEventName_; }

protected:
    // Downloads the org's metadata with the token, stores it as the org's policy, hands it to the callback and
    // continues.
    virtual void downloadMetadata(const std::string& orgId, const ServerAPIToken& token,
                                  MetadataReceived onMetadataReceived, Completion onCompletion);
    // Prepares the methods and sends the enroll or update request.
    virtual void continueEnrollment(const std::string& orgId, const AuthenticatorMetaDataModel& metaData,
                                    Completion onCompletion);
    // Sends the enroll request of a new enrollment.
    virtual void doEnrollment(std::vector<EnrollingFactor> factorsMetaData, Completion onCompletion);
    // The methods of the metadata this class enrolls, in the metadata's order, each with its keys. Throws a
    // DeviceAuthenticatorError: noVerificationMethodsToEnroll when there is none, securityError for key failures.
    virtual std::vector<EnrollingFactor> enrollFactors();
    virtual void handleEnrollmentResult(platform::Result<EnrollmentSummary, DeviceAuthenticatorError> result,
                                        Completion onCompletion);
    // Builds the enrollment from the org's answer, stores it with the push token and the org's device record,
    // and completes with it.
    virtual void createEnrollmentAndSaveToStorage(const EnrollmentSummary& enrollmentSummary, Completion onCompletion);
    // The method lookups the enrollments this transaction makes answer with; none in the core.
    virtual std::shared_ptr<const EnrollmentMethodViews> methodViews() const { return nullptr; }

    // One push method, with the keys of the enrollment's first push method when it has one.
    EnrollingFactor enrollPushFactor(const MethodResponseModel& serverMethod);
    // Keys and fields of one method: the given tags are reused, missing ones made; the context's
    // enrollBiometricKey decides the user-verification key. Throws SecurityError.
    EnrollingFactor makeEnrollingFactor(const AuthenticatorMethod& methodType,
                                        const std::optional<std::string>& proofOfPossessionKeyTag,
                                        const std::optional<std::string>& userVerificationKeyTag,
                                        const std::optional<std::string>& pushToken);
    // One key pair as a JWK with "kid" = the tag and "velk:kpr" = its protection. With reuse, the key under the
    // tag serves when there is one; otherwise a new pair replaces what the tag held and the tag is recorded in
    // factorsKeyTags. Throws SecurityError.
    VelkJWK registerKey(const std::string& keyTag, bool reuseKey, bool useBiometrics,
                        const std::optional<BiometricEnrollmentSettings>& biometricSettings);
    // The device object of the request: a new one (with a new client-instance key, recorded) without a stored
    // device enrollment, else the stored one with its key attestation. Never fails.
    DeviceSignalsModel buildDeviceModelData(const std::optional<DeviceSignals>& customDeviceSignals);

    // What enrollFactors() does with one method of the metadata: its factor, or none when the class passes
    // it over.
    using MethodEnrolment = std::function<std::optional<EnrollingFactor>(const MethodResponseModel&)>;
    // Runs enrolMethod over the metadata's methods in order and collects the factors. None is
    // noVerificationMethodsToEnroll; every failure is logged and thrown as a DeviceAuthenticatorError.
    std::vector<EnrollingFactor> enrollMethods(const MethodEnrolment& enrolMethod);

private:
    std::shared_ptr<VelkTransactionEnroll> shared() {
        return std::static_pointer_cast<VelkTransactionEnroll>(shared_from_this());
    }
    // The access token, else the activation token; none without either.
    std::optional<ServerAPIToken> accessOrActivationToken() const;
    // Signs an authentication token for the enrollment to update and continues with it; completes with the
    // signing failure otherwise.
    void withAuthenticationToken(Completion onCompletion, std::function<void(ServerAPIToken)> next);
    void sendUpdate(std::vector<EnrollingFactor> factors, const ServerAPIToken& token, Completion onCompletion);
    void fail(DeviceAuthenticatorError error, const std::string& logPrefix, const Completion& onCompletion) const;
    // After the org accepted a new enrollment that the device could not store: deletes it at the org with the
    // access token it was made with, so that the org keeps no enrollment the device does not show, then completes
    // with the store's error. An update's enrollment, or one made with an activation token, stays (logged).
    void withdrawNewEnrollment(const AuthenticatorEnrollment& enrollment, DeviceAuthenticatorError error,
                               Completion onCompletion);
    // Replaces the org's device record with a newly registered one; failures are logged and ignored.
    void replaceDeviceEnrollment(const VelkDeviceEnrollment& newDeviceEnrollment);

    const EnrollmentContext enrollmentContext_;
    const std::shared_ptr<AuthenticatorEnrollment> enrollmentToUpdate_;
    const std::shared_ptr<AuthenticatorPolicy> authenticatorPolicy_;
    const std::shared_ptr<VelkJWKGenerator> jwkGenerator_;
    const std::shared_ptr<ServerAPIProtocol> restAPI_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    // The enrollment's methods when the attempt was made, for cleanupOnSuccess().
    const AuthenticatorEnrollment::Factors factorsBeforeUpdate_;
    std::optional<AuthenticatorMetaDataModel> metaData_;
    std::optional<VelkDeviceEnrollment> deviceEnrollment_;
    std::optional<std::string> orgId_;
    std::vector<std::string> factorsKeyTags_;
    std::optional<std::string> clientInstanceKeyTag_;
    const std::string logEventName_ = kLogEventName;
};

}  // namespace velk::sdk
