#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/HttpTypes.h"
#include "Platform/Json.h"

namespace velk::oidc {

// Errors detected by the core itself.
inline constexpr const char* VLKGeneralErrorDomain = "org.openid.quillon.general";
// OAuth errors of the authorization endpoint, and the state mismatch.
inline constexpr const char* VLKOAuthAuthorizationErrorDomain = "org.openid.quillon.oauth_authorization";
inline constexpr const char* VLKOAuthTokenErrorDomain = "org.openid.quillon.oauth_token";
inline constexpr const char* VLKOAuthRegistrationErrorDomain = "org.openid.quillon.oauth_registration";
inline constexpr const char* VLKResourceServerAuthorizationErrorDomain = "org.openid.quillon.resourceserver";
// Non-success HTTP answers; the code is the HTTP status.
inline constexpr const char* VLKHTTPErrorDomain = "org.openid.quillon.remote-http";

// User-info key of the server's OAuth error response (a dictionary).
inline constexpr const char* VLKOAuthErrorResponseErrorKey = "VLKOAuthErrorResponseErrorKey";

// Codes of the general domain.
namespace VLKErrorCode {
inline constexpr std::int64_t invalidDiscoveryDocument = -2;
inline constexpr std::int64_t userCanceledAuthorizationFlow = -3;
inline constexpr std::int64_t programCanceledAuthorizationFlow = -4;
inline constexpr std::int64_t networkError = -5;
inline constexpr std::int64_t serverError = -6;
inline constexpr std::int64_t JSONDeserializationError = -7;
inline constexpr std::int64_t tokenResponseConstructionError = -8;
inline constexpr std::int64_t safariOpenError = -9;
inline constexpr std::int64_t browserOpenError = -10;
inline constexpr std::int64_t tokenRefreshError = -11;
inline constexpr std::int64_t registrationResponseConstructionError = -12;
inline constexpr std::int64_t JSONSerializationError = -13;
inline constexpr std::int64_t IDTokenParsingError = -14;
inline constexpr std::int64_t IDTokenFailedValidationError = -15;
}  // namespace VLKErrorCode

// Codes of the OAuth domains (RFC 6749 section 5.2 and 4.1.2.1).
namespace VLKErrorCodeOAuth {
inline constexpr std::int64_t invalidRequest = -2;
inline constexpr std::int64_t unauthorizedClient = -3;
inline constexpr std::int64_t accessDenied = -4;
inline constexpr std::int64_t unsupportedResponseType = -5;
inline constexpr std::int64_t invalidScope = -6;
inline constexpr std::int64_t serverError = -7;
inline constexpr std::int64_t temporarilyUnavailable = -8;
inline constexpr std::int64_t invalidClient = -9;
inline constexpr std::int64_t invalidGrant = -10;
inline constexpr std::int64_t unsupportedGrantType = -11;
// Any error text the table does not know.
inline constexpr std::int64_t other = -61440;
// An error detected on the client side in an OAuth domain (the state mismatch).
inline constexpr std::int64_t clientError = -61439;
}  // namespace VLKErrorCodeOAuth

// Misuse of the core by its own callers; never caught by the core.
class VLKProgrammingError : public std::logic_error {
public:
    VLKProgrammingError(std::string name, const std::string& reason)
        : std::logic_error(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Makes the core's error values. Descriptions go under the user-info key NSLocalizedDescription and the cause
// into the error's underlying error.
class VLKErrorUtilities {
public:
    VLKErrorUtilities() = delete;

    [[nodiscard]] static platform::Error errorWithCode(std::int64_t code,
                                                       std::shared_ptr<const platform::Error> underlyingError,
                                                       std::optional<std::string> description);
    [[nodiscard]] static bool isOAuthErrorDomain(std::string_view domain);
    // An error of the OAuth domain built from the server's error response; the general network error (-5) when
    // the domain is not an OAuth domain or the response has no "error" text.
    [[nodiscard]] static platform::Error OAuthErrorWithDomain(std::string_view domain,
                                                              const std::optional<platform::json::Json>& errorResponse,
                                                              std::shared_ptr<const platform::Error> underlyingError);
    // The status as the code; the body as the description when it is UTF-8.
    [[nodiscard]] static platform::Error HTTPErrorWithHTTPResponse(const platform::HttpResponse& response,
                                                                   const std::optional<platform::Bytes>& data);
    [[nodiscard]] static platform::Error resourceServerAuthorizationErrorWithCode(
        std::int64_t code, const std::optional<platform::json::Json>& errorResponse,
        std::shared_ptr<const platform::Error> underlyingError);
    [[nodiscard]] static std::int64_t OAuthErrorCodeFromString(std::string_view errorCode);

    // The printed form of an error for log lines: domain, code and description (and the same of its underlying
    // error), never the user info, which can hold redirect parameters such as the authorization code.
    [[nodiscard]] static std::string debugDescription(const platform::Error& error);

    [[noreturn]] static void raiseException(const std::string& name);
    [[noreturn]] static void raiseException(const std::string& name, const std::string& message);
};

}  // namespace velk::oidc
