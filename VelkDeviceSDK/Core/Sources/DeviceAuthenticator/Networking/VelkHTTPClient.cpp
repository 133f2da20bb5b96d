#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPRequestBuilding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/QuarnelURLRequest.h"

namespace velk::sdk {

VelkHTTPClient::VelkHTTPClient(std::shared_ptr<platform::HttpSession> session,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent)
    : userAgent_(std::move(userAgent)),
      logger_(std::move(logger)),
      urlSession_(session ? std::move(session) : platform::HttpSession::shared()) {}

std::shared_ptr<platform::HttpSession> VelkHTTPClient::urlSession() const {
    std::lock_guard lock(mutex_);
    return urlSession_;
}

void VelkHTTPClient::setUrlSession(std::shared_ptr<platform::HttpSession> session) {
    std::lock_guard lock(mutex_);
    urlSession_ = session ? std::move(session) : platform::HttpSession::shared();
}

std::shared_ptr<velk::logger::VelkLoggerProtocol> VelkHTTPClient::logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

void VelkHTTPClient::setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

URLRequestResult VelkHTTPClient::requestWithJsonBody(const platform::Url& url, VelkHTTPMethod method,
                                                     const HTTPFields& urlParameters,
                                                     const nlohmann::ordered_json& jsonBody, const HTTPFields& headers,
                                                     double timeout) {
    auto prepared = http_request_building::prepareJsonBody(jsonBody, headers);
    if (prepared.isFailure()) return URLRequestResult::failure(std::move(prepared).error());
    return URLRequestResult::success(
        request(url, method, urlParameters, prepared.value().body, prepared.value().headers, timeout));
}

std::shared_ptr<URLRequestProtocol> VelkHTTPClient::request(const platform::Url& url, VelkHTTPMethod method,
                                                            const HTTPFields& urlParameters,
                                                            const std::optional<platform::Bytes>& body,
                                                            const HTTPFields& headers, double timeout) {
    return std::make_shared<QuarnelURLRequest>(
        urlSession(),
        http_request_building::buildRequest(url, method, urlParameters, body, headers, timeout, userAgent_));
}

}  // namespace velk::sdk
