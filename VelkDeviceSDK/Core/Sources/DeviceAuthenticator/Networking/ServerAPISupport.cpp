/*
 * Builds and vets the URLs that requests go to, and words their errors and log entries. Messages
 * that name a URL take it through loggableURL, which leaves out the query and user information.
 * metadataDownloadURL ties the pieces together: it joins host, path and query, applies
 * mayCarryCredential to the outcome and logs it under the caller's position. No function keeps
 * state between calls.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"


#include <cstdint>
#include <cstdio>

namespace velk::sdk::server_api_support {

std::string loggableURL(const platform::Url& url) {
    std::string host = url.host().value_or("");
    // An IPv6 host contains colons and needs brackets inside a URL, so ::1 is written as [::1].
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return url.scheme() + "://" + host + url.percentEncodedPath();
}

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would compare as negative and be
        // escaped; as unsigned it is 195 and passes unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", byte);
            escaped += buffer;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool mayCarryCredential(const platform::Url& url) {
    return platform::isHttpsOrLoopbackHttp(url);
}

platform::Result<platform::Url, DeviceAuthenticatorError> enrollmentURL(const platform::Url& orgHost,
                                                                        std::string_view enrollmentId) {
    using Outcome = platform::Result<platform::Url, DeviceAuthenticatorError>;
    // These ids need their own check because percent-encoding leaves dots as they are, so ".."
    // would still act as a step to the parent.
    if (enrollmentId.empty() || enrollmentId == "." || enrollmentId == "..") {
        return Outcome::failure(DeviceAuthenticatorError::internalError(
            "Invalid enrollment identifier for a request URL: \"" + escapedForLog(enrollmentId) + "\""));
    }
    // The path's safe characters without "/".
    static constexpr std::string_view kSegmentSafe = "!$&'()*+,:;=@";
    const auto collection = orgHost.appendingPathComponent("/idp/authenticators");
    platform::UrlComponents components(collection);
    // The id is encoded before it joins the path, so its own slash stays data: "a/b" ends the path
    // as /idp/authenticators/a%2Fb, one segment and not two.
    components.setPercentEncodedPath(collection.percentEncodedPath() + "/" +
                                     platform::url_encoding::percentEncode(enrollmentId, kSegmentSafe));
    auto url = components.url();
    if (!url) return Outcome::failure(DeviceAuthenticatorError::internalError("Enrollment URL is too long"));
    return Outcome::success(std::move(*url));
}

DeviceAuthenticatorError insecureCredentialURLError(const platform::Url& url) {
    return DeviceAuthenticatorError::internalError("Refused to send credentials to an insecure URL: " +
                                                   loggableURL(url));
}

std::string apiErrorMessage(const DeviceAuthenticatorError& error, const platform::Url& url) {
    return "error: " + error.debugDescription() + " for request at URL: " + loggableURL(url);
}

std::string requestErrorMessage(const DeviceAuthenticatorError& error, const platform::Url& url) {
    return error.debugDescription() + ", for request at URL: " + loggableURL(url);
}

nlohmann::json parseJsonBody(const platform::Bytes& body) {
    // The view borrows the body's bytes without copying them, so body must stay alive and
    // unchanged during the parse.
    return platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

platform::Result<platform::Url, DeviceAuthenticatorError> metadataDownloadURL(
    const platform::Url& orgHost, std::string_view path, const std::vector<platform::UrlQueryItem>& queryItems,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger, platform::SourceLocation where) {
    using Outcome = platform::Result<platform::Url, DeviceAuthenticatorError>;
    // Calls the logger directly, because VELK_SERVER_API_LOG would stamp this file and line
    // instead of the caller's, which are held in where. A null logger skips the entry.
    const auto log = [&](velk::logger::VelkLoggerLogLevel level, const std::string& eventName,
                         const std::optional<std::string>& message) {
        if (logger) {
            logger->log(level, eventName, message, std::nullopt, where.fileName(),
                        static_cast<std::int64_t>(where.line()), kDownloadMetadataFunction);
        }
    };
    platform::UrlComponents components(orgHost.appendingPathComponent(path));
    components.setQueryItems(queryItems);
    const auto url = components.url();
    if (!url) {
        log(velk::logger::VelkLoggerLogLevel::error, "Invalid URL provided", std::nullopt);
        return Outcome::failure(DeviceAuthenticatorError::internalError("Invalid URL"));
    }
    // Tests the finished URL, the same value that is returned, so a caller that receives a URL may
    // attach the credential to it.
    if (!mayCarryCredential(*url)) {
        auto error = insecureCredentialURLError(*url);
        log(velk::logger::VelkLoggerLogLevel::error, "API error", apiErrorMessage(error, *url));
        return Outcome::failure(std::move(error));
    }
    log(velk::logger::VelkLoggerLogLevel::info, "Downloading Authenticator Metadata", "URL: " + loggableURL(*url));
    return Outcome::success(*url);
}

void logMetadataDownloadError(const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
                              const DeviceAuthenticatorError& error, const platform::SourceLocation& where) {
    // Here where is handed in without a default: decodeMetadataAnswer passes on the position it
    // received, so the entry points to its caller and not to the template.
    if (logger) {
        logger->error("Policy request", "Download metadata error - " + error.debugDescription(), std::nullopt,
                      where.fileName(), static_cast<std::int64_t>(where.line()), kDownloadMetadataFunction);
    }
}

}  // namespace velk::sdk::server_api_support
