/*
 * Builds the core's error values from plain codes, OAuth error responses and HTTP answers, and
 * prints or throws on request. No function keeps state between calls. OAuthErrorWithDomain makes
 * the main choice: a response it can read gets its text through memberText and its code through
 * OAuthErrorCodeFromString, and anything else falls back to errorWithCode.
 */
#include "OidcClient/Core/VLKErrorUtilities.h"

#include <array>
#include <utility>

#include "OidcClient/Core/VLKDescribing.h"
#include "Platform/Encoding.h"

namespace velk::oidc {

namespace {

constexpr const char* kOAuthErrorReference = "https://tools.ietf.org/html/rfc6749#section-5.2";

// Without a description the key is left out altogether, so an absent text stays distinct from an
// empty one.
platform::ValueDictionary userInfoWithDescription(const std::optional<std::string>& description) {
    platform::ValueDictionary userInfo;
    if (description) userInfo[platform::Error::kLocalizedDescriptionKey] = *description;
    return userInfo;
}

// A member's text, or its printed JSON form when it is not a text; absent when missing or null.
std::optional<std::string> memberText(const platform::json::Json& response, const char* key) {
    // The caller has already checked that the response is an object. A JSON number 42 comes back
    // as the text 42.
    const auto found = response.find(key);
    if (found == response.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    return platform::json::write(*found);
}

}  // namespace

platform::Error VLKErrorUtilities::errorWithCode(std::int64_t code,
                                                 std::shared_ptr<const platform::Error> underlyingError,
                                                 std::optional<std::string> description) {
    return platform::Error(VLKGeneralErrorDomain, code, {}, userInfoWithDescription(description),
                           std::move(underlyingError));
}

bool VLKErrorUtilities::isOAuthErrorDomain(std::string_view domain) {
    return domain == VLKOAuthAuthorizationErrorDomain || domain == VLKOAuthTokenErrorDomain ||
           domain == VLKOAuthRegistrationErrorDomain;
}

platform::Error VLKErrorUtilities::OAuthErrorWithDomain(std::string_view domain,
                                                        const std::optional<platform::json::Json>& errorResponse,
                                                        std::shared_ptr<const platform::Error> underlyingError) {
    // The order matters: the optional is tested before it is dereferenced, and the object and
    // member tests come before at(), which throws on a missing key.
    const bool usable = isOAuthErrorDomain(domain) && errorResponse && errorResponse->is_object() &&
                        errorResponse->contains("error") && errorResponse->at("error").is_string();
    if (!usable) {
        std::optional<std::string> description;
        // Read before the next line moves the pointer away. Without an underlying error the
        // network error carries no description.
        if (underlyingError) description = underlyingError->description();
        return errorWithCode(VLKErrorCode::networkError, std::move(underlyingError), description);
    }
    const std::string error = errorResponse->at("error").get<std::string>();
    // The text grows in steps: "invalid_grant" with detail "expired" and URI "u" gives
    // "invalid_grant: expired - u". The separator is skipped when an empty error text and no
    // detail leave nothing in front of the URI.
    std::string description = error;
    if (const auto detail = memberText(*errorResponse, "error_description")) description += ": " + *detail;
    if (const auto uri = memberText(*errorResponse, "error_uri")) {
        if (!description.empty()) description += " - ";
        description += *uri;
    }
    // Reached only when the error text is empty, there is no detail, and the URI is missing or
    // empty.
    if (description.empty()) description = "OAuth error: " + error + " - " + kOAuthErrorReference;

    platform::ValueDictionary userInfo = userInfoWithDescription(description);
    // The whole response is kept, so a caller can still read members that the description and code
    // do not carry.
    userInfo[VLKOAuthErrorResponseErrorKey] = platform::json::toValue(*errorResponse);
    return platform::Error(std::string(domain), OAuthErrorCodeFromString(error), {}, std::move(userInfo),
                           std::move(underlyingError));
}

platform::Error VLKErrorUtilities::HTTPErrorWithHTTPResponse(const platform::HttpResponse& response,
                                                             const std::optional<platform::Bytes>& data) {
    std::optional<std::string> description;
    if (data) {
        std::string body = platform::stringFromBytes(*data);
        // A body that is not valid UTF-8 is dropped, and the error then carries the status code
        // alone.
        if (platform::encoding::isValidUtf8(body)) description = std::move(body);
    }
    return platform::Error(VLKHTTPErrorDomain, response.statusCode, {}, userInfoWithDescription(description));
}

platform::Error VLKErrorUtilities::resourceServerAuthorizationErrorWithCode(
    std::int64_t code, const std::optional<platform::json::Json>& errorResponse,
    std::shared_ptr<const platform::Error> underlyingError) {
    // Unlike OAuthErrorWithDomain, this takes the code from the caller, stores the response
    // whatever its shape and sets no description.
    platform::ValueDictionary userInfo;
    if (errorResponse) userInfo[VLKOAuthErrorResponseErrorKey] = platform::json::toValue(*errorResponse);
    return platform::Error(VLKResourceServerAuthorizationErrorDomain, code, {}, std::move(userInfo),
                           std::move(underlyingError));
}

// Compares exactly, including case: "access_denied" gives -4, while "Access_Denied" matches no
// entry and gives -61440. A new code needs a row here and the array size raised to match.
std::int64_t VLKErrorUtilities::OAuthErrorCodeFromString(std::string_view errorCode) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 10> kCodes{{
        {"invalid_request", VLKErrorCodeOAuth::invalidRequest},
        {"unauthorized_client", VLKErrorCodeOAuth::unauthorizedClient},
        {"access_denied", VLKErrorCodeOAuth::accessDenied},
        {"unsupported_response_type", VLKErrorCodeOAuth::unsupportedResponseType},
        {"invalid_scope", VLKErrorCodeOAuth::invalidScope},
        {"server_error", VLKErrorCodeOAuth::serverError},
        {"temporarily_unavailable", VLKErrorCodeOAuth::temporarilyUnavailable},
        {"invalid_client", VLKErrorCodeOAuth::invalidClient},
        {"invalid_grant", VLKErrorCodeOAuth::invalidGrant},
        {"unsupported_grant_type", VLKErrorCodeOAuth::unsupportedGrantType},
    }};
    for (const auto& [text, code] : kCodes) {
        if (text == errorCode) return code;
    }
    return VLKErrorCodeOAuth::other;
}

std::string VLKErrorUtilities::debugDescription(const platform::Error& error) {
    std::string printed = "Error Domain=" + describing::text(error.domain()) + " Code=" + std::to_string(error.code()) +
                          " \"" + describing::text(error.description()) + "\"";
    // Recurses once per underlying error, nesting each in its own braces, and stops at the first
    // error without a cause.
    if (error.underlyingError()) printed += " UnderlyingError={" + debugDescription(*error.underlyingError()) + "}";
    return printed;
}

void VLKErrorUtilities::raiseException(const std::string& name) {
    // With no separate message, the name also serves as the reason that what() returns.
    throw VLKProgrammingError(name, name);
}

void VLKErrorUtilities::raiseException(const std::string& name, const std::string& message) {
    throw VLKProgrammingError(name, message);
}

}  // namespace velk::oidc
