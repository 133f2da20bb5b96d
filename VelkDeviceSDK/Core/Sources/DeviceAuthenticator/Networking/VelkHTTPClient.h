#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionHTTPClient.h"

namespace velk::sdk {

// The HTTP client that the application makes (and may subclass) and hands to the SDK; its requests are
// QuarnelURLRequest objects. Nothing is sent by the client itself. The JSON builder goes through the
// virtual plain builder, so a subclass that overrides request() changes both paths.
//
// A subclass's builder must return its request synchronously and unsent, with method, body, query and
// headers applied, and the request's response() must call its completion exactly once.
class VelkHTTPClient : public SessionHTTPClient {
public:
    // A null session means the process's shared session.
    VelkHTTPClient(std::shared_ptr<platform::HttpSession> session,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent);

    std::shared_ptr<URLRequestProtocol> request(const platform::Url& url, VelkHTTPMethod method,
                                                const HTTPFields& urlParameters,
                                                const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                                double timeout) override;
};

}  // namespace velk::sdk
