#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionHTTPClient.h"

namespace velk::sdk {

// The SDK's own plain client, made where nobody hands the SDK one; its requests are VelkURLRequest
// objects. Builds requests by the same rules as VelkHTTPClient.
class HTTPClient final : public SessionHTTPClient {
public:
    // A null session means the process's shared session.
    HTTPClient(std::shared_ptr<platform::HttpSession> session, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
               std::string userAgent);

    std::shared_ptr<URLRequestProtocol> request(const platform::Url& url, VelkHTTPMethod method,
                                                const HTTPFields& urlParameters,
                                                const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                                double timeout) override;
};

}  // namespace velk::sdk
