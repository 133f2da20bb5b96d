/*
 * Gives the browser sign-in one redirect listener to start and cancel, and narrows the handler's
 * three outcomes to two: a base URL or an error. Both start calls send the handler's result
 * through baseURL; stop goes straight to the handler.
 */
#include "OidcClient/Server/VelkRedirectServer.h"

#include <utility>

namespace velk::oidc {

VelkRedirectServer::VelkRedirectServer(std::optional<platform::Url> successURL, std::uint16_t port)
    : redirectHandler_(std::make_shared<VLKRedirectHTTPHandler>(std::move(successURL))), port_(port) {}

namespace {

platform::Result<platform::Url, platform::Error> baseURL(
    platform::Result<std::optional<platform::Url>, platform::Error> started) {
    using Outcome = platform::Result<platform::Url, platform::Error>;
    // The error is tested first, since there is a value to look at only on success.
    if (!started) return Outcome::failure(std::move(started).error());
    if (!started.value()) {
        // Listening, but no base URL could be written (a domain name that cannot stand in a URL).
        return Outcome::failure(platform::Error(TCPServerErrorDomain, TCPServerErrorCode::couldNotBindToAnyAddress,
                                                "The redirect listener has no base URL."));
    }
    return Outcome::success(*std::move(started).value());
}

}  // namespace

platform::Result<platform::Url, platform::Error> VelkRedirectServer::start(
    const std::optional<std::string>& domainName) {
    // 0 means that no port was chosen and is not passed on: to a socket it would mean any free
    // port.
    if (port_ == 0) return startOnDefaultPort(domainName);
    return baseURL(redirectHandler_->startHTTPListener(domainName, port_));
}

platform::Result<platform::Url, platform::Error> VelkRedirectServer::startOnDefaultPort(
    const std::optional<std::string>& domainName) {
    return baseURL(redirectHandler_->startHTTPListener(domainName));
}

void VelkRedirectServer::stop() {
    redirectHandler_->cancelHTTPListener();
}

}  // namespace velk::oidc
