/*
 * Makes the client's requests: each call builds the message with the inherited helper and wraps it
 * in a new QuarnelURLRequest. The wrapper is given the session current at that moment, so a later
 * setUrlSession() affects only requests made after it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/QuarnelURLRequest.h"

namespace velk::sdk {

VelkHTTPClient::VelkHTTPClient(std::shared_ptr<platform::HttpSession> session,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent)
    : SessionHTTPClient(std::move(session), std::move(logger), std::move(userAgent)) {}

std::shared_ptr<URLRequestProtocol> VelkHTTPClient::request(const platform::Url& url, VelkHTTPMethod method,
                                                            const HTTPFields& urlParameters,
                                                            const std::optional<platform::Bytes>& body,
                                                            const HTTPFields& headers, double timeout) {
    // make_shared gives the object the owner that shared_from_this() in URLRequestProtocol depends
    // on.
    return std::make_shared<QuarnelURLRequest>(urlSession(),
                                               buildRequest(url, method, urlParameters, body, headers, timeout));
}

}  // namespace velk::sdk
