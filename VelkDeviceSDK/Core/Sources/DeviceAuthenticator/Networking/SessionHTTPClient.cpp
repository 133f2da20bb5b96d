/*
 * Holds what a client's requests have in common: the session, the logger and the User-Agent. A
 * JSON request is first turned into body bytes and matching headers, then passed to request(),
 * which the subclass supplies; buildRequest() is the helper that such a subclass can use to
 * assemble the message. The session and logger are read and replaced under one mutex, and null
 * sessions are swapped for the shared one on the way in, so urlSession_ is replaced before anyone
 * can read a null passed by a caller.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionHTTPClient.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPRequestBuilding.h"

namespace velk::sdk {

SessionHTTPClient::SessionHTTPClient(std::shared_ptr<platform::HttpSession> session,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent)
    : userAgent_(std::move(userAgent)),
      logger_(std::move(logger)),
      urlSession_(session ? std::move(session) : platform::HttpSession::shared()) {}

// Hands out a shared_ptr copy made under the lock, so the caller's session stays alive even if
// setUrlSession() replaces it right afterwards.
std::shared_ptr<platform::HttpSession> SessionHTTPClient::urlSession() const {
    std::lock_guard lock(mutex_);
    return urlSession_;
}

void SessionHTTPClient::setUrlSession(std::shared_ptr<platform::HttpSession> session) {
    std::lock_guard lock(mutex_);
    urlSession_ = session ? std::move(session) : platform::HttpSession::shared();
}

std::shared_ptr<velk::logger::VelkLoggerProtocol> SessionHTTPClient::logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

void SessionHTTPClient::setLogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

URLRequestResult SessionHTTPClient::requestWithJsonBody(const platform::Url& url, VelkHTTPMethod method,
                                                        const HTTPFields& urlParameters,
                                                        const nlohmann::ordered_json& jsonBody,
                                                        const HTTPFields& headers, double timeout) {
    auto prepared = http_request_building::prepareJsonBody(jsonBody, headers);
    // A body that can't be prepared ends here with its error; request() is then not called and no
    // request object is made.
    if (prepared.isFailure()) return URLRequestResult::failure(std::move(prepared).error());
    // Passes on the prepared headers, not the caller's own: prepareJsonBody() has taken those in
    // and returns the set that belongs to the body.
    return URLRequestResult::success(
        request(url, method, urlParameters, prepared.value().body, prepared.value().headers, timeout));
}

platform::HttpRequest SessionHTTPClient::buildRequest(const platform::Url& url, VelkHTTPMethod method,
                                                      const HTTPFields& urlParameters,
                                                      const std::optional<platform::Bytes>& body,
                                                      const HTTPFields& headers, double timeout) const {
    // userAgent_ is const, so it is read here without the mutex.
    return http_request_building::buildRequest(url, method, urlParameters, body, headers, timeout, userAgent_);
}

}  // namespace velk::sdk
