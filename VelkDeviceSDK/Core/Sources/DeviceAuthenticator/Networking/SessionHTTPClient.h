#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The behaviour of the SDK's two HTTP clients: the User-Agent fixed at creation, a logger and a session that
// may be replaced (guarded by a lock of their own), and the JSON builder, which goes through the virtual plain
// builder, so a subclass that overrides request() changes both paths. Each client makes its own request
// wrapper in request().
class SessionHTTPClient : public HTTPClientProtocol {
public:
    std::shared_ptr<platform::HttpSession> urlSession() const override;
    // A null session means the process's shared session.
    virtual void setUrlSession(std::shared_ptr<platform::HttpSession> session);
    virtual std::shared_ptr<velk::logger::VelkLoggerProtocol> logger() const;
    virtual void setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    // Fixed at creation; sent with every request.
    const std::string& userAgent() const { return userAgent_; }

    URLRequestResult requestWithJsonBody(const platform::Url& url, VelkHTTPMethod method,
                                         const HTTPFields& urlParameters, const nlohmann::ordered_json& jsonBody,
                                         const HTTPFields& headers, double timeout) override;

protected:
    // A null session means the process's shared session.
    SessionHTTPClient(std::shared_ptr<platform::HttpSession> session,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent);

    // The finished, unsent request of the plain builder, with this client's User-Agent.
    platform::HttpRequest buildRequest(const platform::Url& url, VelkHTTPMethod method, const HTTPFields& urlParameters,
                                       const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                       double timeout) const;

private:
    const std::string userAgent_;
    mutable std::mutex mutex_;  // guards logger_ and urlSession_, which may be replaced
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<platform::HttpSession> urlSession_;
};

}  // namespace velk::sdk
