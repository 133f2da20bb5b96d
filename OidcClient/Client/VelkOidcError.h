#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"

namespace velk::oidc {

// The one error type of the client layer. Every value is a platform error of the current domain
// (errorDomain(), "VelkOidcError" until the application changes it), with the code and the message text of its
// case; the text is passed through the localisation hook before it is used.
class VelkOidcError : public platform::Error {
public:
    enum class Kind {
        authorization,
        api,
        unexpectedAuthCodeResponse,
        errorFetchingFreshTokens,
        JWTValidationError,
        redirectServerError,
        JWTDecodeError,
        noLocationHeader,
        missingConfigurationValues,
        noBearerToken,
        noDiscoveryEndpoint,
        noIntrospectionEndpoint,
        noPListGiven,
        pListParseFailure,
        notConfigured,
        noRefreshToken,
        noRevocationEndpoint,
        noTokens,
        noUserInfoEndpoint,
        parseFailure,
        missingIdToken,
        userCancelledAuthorizationFlow,
        unableToGetAuthCode,
        unableToOpenBrowser,
    };

    // The code of every case but the two below.
    static constexpr std::int64_t kGeneralCode = -1012009;
    // The page of the project's documentation that explains the client's configuration.
    static constexpr const char* kConfigurationHelpLink = "docs/ARCHITECTURE.md#oidc-client";

    // The cases with values.
    static VelkOidcError authorization(const std::string& error, const std::optional<std::string>& description);
    // Code: the underlying error's when there is one.
    static VelkOidcError api(const std::string& message, std::shared_ptr<const platform::Error> underlyingError);
    // Code: the status code.
    static VelkOidcError unexpectedAuthCodeResponse(int statusCode);
    static VelkOidcError errorFetchingFreshTokens(const std::string& text);
    static VelkOidcError JWTValidationError(const std::string& text);
    static VelkOidcError redirectServerError(const std::string& text);
    // A case without values; kind must be one of them.
    explicit VelkOidcError(Kind kind);

    Kind kind() const { return kind_; }
    std::int64_t errorCode() const { return code(); }
    std::string errorDescription() const { return description(); }
    const platform::ValueDictionary& errorUserInfo() const { return userInfo(); }

    // Equal when domain, code, user info and underlying errors are equal.
    bool operator==(const VelkOidcError& other) const;

    // The process-wide domain of the errors made from now on.
    static std::string errorDomain();
    static void setErrorDomain(std::string domain);
    // Looks up the composed message text in the application's translations; identity until one is set.
    static void setLocalizedStringLookup(std::function<std::string(const std::string&)> lookup);

private:
    VelkOidcError(Kind kind, std::int64_t code, const std::string& message,
                  std::shared_ptr<const platform::Error> underlyingError = nullptr);

    Kind kind_;
};

// The errors of the client's keychain store: domain "VelkOidc.VelkOidcKeychainError", codes 0, 1 and 2.
class VelkOidcKeychainError : public platform::Error {
public:
    enum class Kind { failed, codingError, notFound };
    static constexpr const char* kDomain = "VelkOidc.VelkOidcKeychainError";

    static VelkOidcKeychainError failed(const std::string& reason);
    static VelkOidcKeychainError codingError();
    static VelkOidcKeychainError notFound();

    Kind kind() const { return kind_; }
    // The reason of a `failed` error.
    const std::optional<std::string>& reason() const { return reason_; }

private:
    VelkOidcKeychainError(Kind kind, std::optional<std::string> reason);
    Kind kind_;
    std::optional<std::string> reason_;
};

}  // namespace velk::oidc
