#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"

namespace velk::sdk {

// A server API that learns the org's authenticator from its app-authenticator configuration
// ("/.well-known/app-authenticator-configuration") instead of the authenticator list. It sends no enroll or
// update request of its own: both fail at once. Make with std::make_shared.
class MyAccountServerAPI : public ServerAPIProtocol {
public:
    MyAccountServerAPI(std::shared_ptr<HTTPClientProtocol> client, std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string currentProtocolVersion,
                       std::string acceptHeaderValue);

    std::shared_ptr<HTTPClientProtocol> client() const override { return client_; }
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const override { return logger_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& crypto() const { return crypto_; }
    const std::string& currentProtocolVersion() const { return currentProtocolVersion_; }
    const std::string& acceptHeaderValue() const { return acceptHeaderValue_; }

    // GET orgHost + "/.well-known/app-authenticator-configuration?[oauthClientId=<id>]" with the token's
    // "Authorization" and "Accept"; the configuration becomes authenticator metadata. The authenticator key is
    // not used.
    void downloadAuthenticatorMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                                       const std::optional<std::string>& oidcClientId, const ServerAPIToken& token,
                                       AuthenticatorMetadataCompletion completion) override;

    // Not offered here: completes at once with internalError, and sends nothing.
    void enrollAuthenticatorRequest(const platform::Url& orgHost, const AuthenticatorMetaDataModel& metadata,
                                    const std::optional<DeviceSignalsModel>& deviceModel,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                    const std::vector<EnrollingFactor>& enrollingFactors, const ServerAPIToken& token,
                                    EnrollmentSummaryCompletion completion) override;
    // Not offered here: completes at once with internalError, and sends nothing.
    void updateAuthenticatorRequest(const platform::Url& orgHost, const std::string& enrollmentId,
                                    const AuthenticatorMetaDataModel& metadata,
                                    const std::optional<DeviceSignalsModel>& deviceModel,
                                    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                    const std::vector<EnrollingFactor>& enrollingFactors, const ServerAPIToken& token,
                                    EnrollmentSummaryCompletion completion) override;

private:
    void handleConfigurationAnswer(const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url,
                                   const std::optional<std::string>& oidcClientId,
                                   const AuthenticatorMetadataCompletion& completion) const;

    const std::shared_ptr<HTTPClientProtocol> client_;
    const std::shared_ptr<VelkSharedCryptoProtocol> crypto_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::string currentProtocolVersion_;
    const std::string acceptHeaderValue_;
};

}  // namespace velk::sdk
