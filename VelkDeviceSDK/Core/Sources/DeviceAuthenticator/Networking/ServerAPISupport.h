#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Json.h"
#include "Platform/Result.h"
#include "Platform/SourceLocation.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

// Helpers that the server APIs share: log lines that name the operation, URLs fit for a log, the rule
// for where a credential may go, and the steps every metadata download takes.
namespace velk::sdk::server_api_support {

// The operations' full names, as their log entries carry them.
inline constexpr const char* kDownloadMetadataFunction =
    "downloadAuthenticatorMetadata(orgHost:authenticatorKey:oidcClientId:token:completion:)";
inline constexpr const char* kEnrollFunction =
    "enrollAuthenticatorRequest(orgHost:metadata:deviceModel:appSignals:enrollingFactors:token:completion:)";
inline constexpr const char* kUpdateFunction =
    "updateAuthenticatorRequest(orgHost:enrollmentId:metadata:deviceModel:appSignals:enrollingFactors:token:"
    "completion:)";

// A URL as logs show it: scheme, host and path only. A query can carry a signed challenge answer or a
// state handle, and user information a password, so neither is ever logged.
std::string loggableURL(const platform::Url& url);

// Text from outside (an org's identifiers, a decoder's message) made safe for one log line: CR, LF and the
// other control characters are written as escapes.
std::string escapedForLog(std::string_view text);

// Whether a request to the URL may carry a credential: https, or http to a loopback host (where tests run).
bool mayCarryCredential(const platform::Url& url);

// The address of one enrollment: orgHost + "/idp/authenticators/" + the enrollment id as exactly one path
// segment. A "/" in the id is percent-encoded with everything else that may not stand in a segment, so an id from
// the org can never point the request at another resource; an ordinary id stands as it is. An id that is empty,
// "." or ".." would name the collection or a parent, and gives internalError.
platform::Result<platform::Url, DeviceAuthenticatorError> enrollmentURL(const platform::Url& orgHost,
                                                                        std::string_view enrollmentId);

// The error of a request that would have sent a credential to a URL that may not carry one.
DeviceAuthenticatorError insecureCredentialURLError(const platform::Url& url);

// "error: <error> for request at URL: <url>", the message of most failed requests.
std::string apiErrorMessage(const DeviceAuthenticatorError& error, const platform::Url& url);
// "<error>, for request at URL: <url>", the wording of the delete and update requests' transport errors.
std::string requestErrorMessage(const DeviceAuthenticatorError& error, const platform::Url& url);

// An answer's body as JSON. Throws platform::json::DecodingError when it is not JSON.
nlohmann::json parseJsonBody(const platform::Bytes& body);

// The URL of a metadata download: orgHost with the path appended and the query set to the items. When that
// makes no URL, or one that may not carry the download's credential, the error, logged; otherwise the URL,
// logged as the download starts. The entries carry the caller's file and line.
platform::Result<platform::Url, DeviceAuthenticatorError> metadataDownloadURL(
    const platform::Url& orgHost, std::string_view path, const std::vector<platform::UrlQueryItem>& queryItems,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
    platform::SourceLocation where = platform::SourceLocation::current());

// Logs a failed metadata download: "Download metadata error - " and the error.
void logMetadataDownloadError(const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
                              const DeviceAuthenticatorError& error, const platform::SourceLocation& where);

// What `decode` reads from the body of the answer to a metadata download. A failed validation is passed on
// unchanged (the validation has logged it); an answer without a body, or one that does not decode, fails
// with internalError, logged as a failed download with the caller's file and line.
template <class Decode>
auto decodeMetadataAnswer(const ServerAPIProtocol& serverAPI, const std::shared_ptr<const HTTPURLResult>& result,
                          const platform::Url& url, Decode&& decode,
                          platform::SourceLocation where = platform::SourceLocation::current())
    -> platform::Result<decltype(decode(std::declval<const nlohmann::json&>())), DeviceAuthenticatorError> {
    using Outcome = platform::Result<decltype(decode(std::declval<const nlohmann::json&>())), DeviceAuthenticatorError>;
    auto validation = serverAPI.validateResult(result, url);
    if (validation.isFailure()) return Outcome::failure(validation.error());
    const auto fail = [&](DeviceAuthenticatorError error) {
        logMetadataDownloadError(serverAPI.logger(), error, where);
        return Outcome::failure(std::move(error));
    };
    if (!result->data) return fail(DeviceAuthenticatorError::internalError("Server replied with an empty data"));
    try {
        return Outcome::success(std::forward<Decode>(decode)(parseJsonBody(*result->data)));
    } catch (const platform::json::DecodingError& error) {
        return fail(DeviceAuthenticatorError::internalError(error.what()));
    }
}

}  // namespace velk::sdk::server_api_support

// One log entry at the level, with no properties, naming the operation by its full name.
#define VELK_SERVER_API_LOG(level, logger, eventName, message, funcName)                                       \
    do {                                                                                                       \
        if (auto&& velkServerApiLogger_ = (logger)) {                                                          \
            velkServerApiLogger_->level((eventName), (message), std::nullopt, __FILE__, __LINE__, (funcName)); \
        }                                                                                                      \
    } while (false)
