#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The SDK's own plain client, made where nobody hands the SDK one; its requests are VelkURLRequest
// objects. Builds requests by the same rules as VelkHTTPClient.
class HTTPClient final : public HTTPClientProtocol {
public:
    // A null session means the process's shared session.
    HTTPClient(std::shared_ptr<platform::HttpSession> session, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
               std::string userAgent);

    std::shared_ptr<platform::HttpSession> urlSession() const override;
    void setUrlSession(std::shared_ptr<platform::HttpSession> session);
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const;
    void setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    const std::string& userAgent() const { return userAgent_; }

    URLRequestResult requestWithJsonBody(const platform::Url& url, VelkHTTPMethod method,
                                         const HTTPFields& urlParameters, const nlohmann::ordered_json& jsonBody,
                                         const HTTPFields& headers, double timeout) override;
    std::shared_ptr<URLRequestProtocol> request(const platform::Url& url, VelkHTTPMethod method,
                                                const HTTPFields& urlParameters,
                                                const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                                double timeout) override;

private:
    const std::string userAgent_;
    mutable std::mutex mutex_;  // guards logger_ and urlSession_
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<platform::HttpSession> urlSession_;
};

}  // namespace velk::sdk
