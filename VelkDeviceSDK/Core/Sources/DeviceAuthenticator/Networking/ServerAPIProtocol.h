#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollingFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollmentSummary.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIToken.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

using AuthenticatorMetadataCompletion =
    std::function<void(platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>)>;
using EnrollmentSummaryCompletion = std::function<void(platform::Result<EnrollmentSummary, DeviceAuthenticatorError>)>;
// The exchange (absent only when nothing was sent) and the error; no error means a status from 200 to 299,
// and the caller reads the body from the result.
using ServerAPIResultCompletion =
    std::function<void(std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>)>;

// The one way the device SDK talks to an org's REST endpoints. Every operation returns at once; its
// completion runs exactly once, on the HTTP client's delivery queue, or at once on the calling thread when
// the operation fails before sending anything. Implementations are made with std::make_shared: a request
// in flight keeps its server API alive.
class ServerAPIProtocol : public std::enable_shared_from_this<ServerAPIProtocol> {
public:
    virtual ~ServerAPIProtocol() = default;

    virtual std::shared_ptr<HTTPClientProtocol> client() const = 0;
    virtual std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const = 0;

    // The authenticator metadata of the org's authenticator with the given key.
    virtual void downloadAuthenticatorMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                                               const std::optional<std::string>& oidcClientId,
                                               const ServerAPIToken& token,
                                               AuthenticatorMetadataCompletion completion) = 0;

    // Enrolls the device with the factors given.
    virtual void enrollAuthenticatorRequest(const platform::Url& orgHost, const AuthenticatorMetaDataModel& metadata,
                                            const std::optional<DeviceSignalsModel>& deviceModel,
                                            const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                            const std::vector<EnrollingFactor>& enrollingFactors,
                                            const ServerAPIToken& token, EnrollmentSummaryCompletion completion) = 0;

    // Updates the enrollment with the factors given.
    virtual void updateAuthenticatorRequest(const platform::Url& orgHost, const std::string& enrollmentId,
                                            const AuthenticatorMetaDataModel& metadata,
                                            const std::optional<DeviceSignalsModel>& deviceModel,
                                            const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                            const std::vector<EnrollingFactor>& enrollingFactors,
                                            const ServerAPIToken& token, EnrollmentSummaryCompletion completion) = 0;

    // DELETE of the enrollment at url with the token's "Authorization". A `none` token fails at once.
    virtual void deleteAuthenticatorRequest(const platform::Url& url, const ServerAPIToken& token,
                                            ServerAPIResultCompletion completion);

    // Posts the answer to a challenge: POST with the body when there is one (also an empty one), else GET
    // (the answer then travels in the URL's query). Without headers, "Content-Type: application/json" goes;
    // given headers go as they are. No "Authorization".
    virtual void verifyDeviceChallenge(const platform::Url& verifyURL, const std::optional<HTTPFields>& httpHeaders,
                                       const std::optional<platform::Bytes>& data,
                                       ServerAPIResultCompletion completion);

    // GET of orgHost + "/.well-known/velk-organization"; the caller reads "id" from the body.
    virtual void downloadOrgId(const platform::Url& orgHost, ServerAPIResultCompletion completion);

    // GET of url with "Bearer" and the token; the caller reads the pending challenges from the body.
    virtual void pendingChallenge(const platform::Url& url, const AuthToken& authenticationToken,
                                  ServerAPIResultCompletion completion);

    // Turns an exchange into success (a status from 200 to 299, whatever the body) or its error: networkError
    // for a transport error, internalError without a response, otherwise serverAPIError with the org's error
    // body when it decodes. Logs as it goes.
    platform::Result<void, DeviceAuthenticatorError> validateResult(const std::shared_ptr<const HTTPURLResult>& result,
                                                                    const platform::Url& url) const;
    // The same, handing the result and the outcome to the completion, once.
    void validateResult(const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url,
                        const ServerAPIResultCompletion& completion) const;
};

}  // namespace velk::sdk
