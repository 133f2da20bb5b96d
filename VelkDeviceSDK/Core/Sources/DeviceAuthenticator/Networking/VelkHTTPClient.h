#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The HTTP client that the application makes (and may subclass) and hands to the SDK; its requests are
// QuarnelURLRequest objects. Nothing is sent by the client itself. The JSON builder goes through the
// virtual plain builder, so a subclass that overrides request() changes both paths.
//
// A subclass's builder must return its request synchronously and unsent, with method, body, query and
// headers applied, and the request's response() must call its completion exactly once.
class VelkHTTPClient : public HTTPClientProtocol {
public:
    // A null session means the process's shared session.
    VelkHTTPClient(std::shared_ptr<platform::HttpSession> session,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent);

    std::shared_ptr<platform::HttpSession> urlSession() const override;
    virtual void setUrlSession(std::shared_ptr<platform::HttpSession> session);
    virtual std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const;
    virtual void setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    // Fixed at creation; sent with every request.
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
    mutable std::mutex mutex_;  // guards logger_ and urlSession_, which may be replaced
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<platform::HttpSession> urlSession_;
};

}  // namespace velk::sdk
