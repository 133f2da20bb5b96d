#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrolledAuthenticatorModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"

namespace velk::sdk {

// The server API over the org's authenticator list and "/idp/authenticators": it downloads the authenticator
// metadata, enrolls the device and updates enrollments, and turns the org's answer into an enrollment summary
// with one factor object per enrolled method it can use. Which factor objects it makes is decided by one
// overridable hook; this class makes push factors only. Make with std::make_shared.
class LegacyServerAPI : public ServerAPIProtocol {
public:
    LegacyServerAPI(std::shared_ptr<HTTPClientProtocol> client, std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    std::shared_ptr<HTTPClientProtocol> client() const override { return client_; }
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const override { return logger_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& crypto() const { return crypto_; }
    const std::string& httpAuthorizationHeaderName() const { return httpAuthorizationHeaderName_; }

    // GET orgHost + "/api/v1/authenticators?key=<key>&expand=methods[&oauthClientId=<id>]"; answers the first
    // entry whose status is ACTIVE.
    void downloadAuthenticatorMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                                       const std::optional<std::string>& oidcClientId, const ServerAPIToken& token,
                                       AuthenticatorMetadataCompletion completion) override;

    // POST to the metadata's enroll link when it has one that is a URL, else to orgHost + "/idp/authenticators".
    void enrollAuthenticatorRequest(const platform::Url& orgHost, const AuthenticatorMetaDataModel& metadata,
                                    const std::optional<DeviceSignalsModel>& deviceModel,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                    const std::vector<EnrollingFactor>& enrollingFactors, const ServerAPIToken& token,
                                    EnrollmentSummaryCompletion completion) override;

    // PUT to orgHost + "/idp/authenticators/<enrollmentId>". A `none` token fails at once.
    void updateAuthenticatorRequest(const platform::Url& orgHost, const std::string& enrollmentId,
                                    const AuthenticatorMetaDataModel& metadata,
                                    const std::optional<DeviceSignalsModel>& deviceModel,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                    const std::vector<EnrollingFactor>& enrollingFactors, const ServerAPIToken& token,
                                    EnrollmentSummaryCompletion completion) override;

    // The factor object for one enrolled method of the org's answer, or none when the device does not use it.
    virtual std::shared_ptr<VelkFactor> createFactorMetadataBasedOnServerResponse(
        const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& metadata,
        const std::vector<EnrollingFactor>& enrollingFactorsData);

    // The summary of a validated answer. Throws DeviceAuthenticatorError when the answer has no body or no
    // method gave a factor, and platform::json::DecodingError when the body does not decode.
    virtual EnrollmentSummary createEnrollmentSummary(const std::shared_ptr<const HTTPURLResult>& result,
                                                      const AuthenticatorMetaDataModel& metadata,
                                                      const std::vector<EnrollingFactor>& enrollingFactorsData);

    // The JSON body of an enroll or update request. Throws nlohmann::json::exception when it cannot be written.
    platform::Bytes createEnrollRequestBody(const AuthenticatorMetaDataModel& metadata,
                                            const std::optional<DeviceSignalsModel>& deviceModel,
                                            const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                            const std::vector<EnrollingFactor>& enrollingFactors) const;

    // A push factor with the key tags of the first push enrolling factor and the method's pending link; none
    // when there is no such factor or it has no proof-of-possession key tag.
    std::shared_ptr<VelkFactorPush> createEnrolledPushFactor(
        const EnrolledAuthenticatorModel::AuthenticatorMethods& method,
        const std::vector<EnrollingFactor>& enrollingFactorsData);

private:
    enum class Operation { enroll, update };

    // The body of an enroll or update request; none, with the failure logged and handed to the completion,
    // when it cannot be written.
    std::optional<platform::Bytes> enrollmentRequestBody(
        Operation operation, const AuthenticatorMetaDataModel& metadata,
        const std::optional<DeviceSignalsModel>& deviceModel,
        const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
        const std::vector<EnrollingFactor>& enrollingFactors, const EnrollmentSummaryCompletion& completion) const;
    void sendEnrollment(Operation operation, const platform::Url& url, platform::Bytes body,
                        const ServerAPIToken& token, const AuthenticatorMetaDataModel& metadata,
                        const std::vector<EnrollingFactor>& enrollingFactors, EnrollmentSummaryCompletion completion);
    void handleEnrollmentAnswer(Operation operation, const std::shared_ptr<const HTTPURLResult>& result,
                                const platform::Url& url, const AuthenticatorMetaDataModel& metadata,
                                const std::vector<EnrollingFactor>& enrollingFactors,
                                const EnrollmentSummaryCompletion& completion);
    void handleMetadataAnswer(const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url,
                              const AuthenticatorMetadataCompletion& completion) const;

    const std::shared_ptr<HTTPClientProtocol> client_;
    const std::shared_ptr<VelkSharedCryptoProtocol> crypto_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::string httpAuthorizationHeaderName_;
};

}  // namespace velk::sdk
