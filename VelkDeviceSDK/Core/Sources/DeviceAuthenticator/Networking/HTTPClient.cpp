/*
 * Supplies the client whose requests are VelkURLRequest objects. Session, logger and User-Agent go
 * to the base class, whose buildRequest assembles the request; what is chosen here is the concrete
 * object that wraps it, returned unsent.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClient.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkURLRequest.h"

namespace velk::sdk {

HTTPClient::HTTPClient(std::shared_ptr<platform::HttpSession> session,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent)
    : SessionHTTPClient(std::move(session), std::move(logger), std::move(userAgent)) {}

std::shared_ptr<URLRequestProtocol> HTTPClient::request(const platform::Url& url, VelkHTTPMethod method,
                                                        const HTTPFields& urlParameters,
                                                        const std::optional<platform::Bytes>& body,
                                                        const HTTPFields& headers, double timeout) {
    // The session is taken from urlSession() because the one given to the constructor may have
    // been null.
    return std::make_shared<VelkURLRequest>(urlSession(),
                                            buildRequest(url, method, urlParameters, body, headers, timeout));
}

}  // namespace velk::sdk
