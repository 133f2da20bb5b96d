/*
 * Builds the client layer's error values. The makers and the one-argument constructor choose a
 * code and a message, and the private constructor adds the current domain and the localised text.
 * Domain and lookup hook sit in one mutex-guarded, process-wide object and are read while an error
 * is made, so changing them leaves existing errors as they were. Keychain errors use neither
 * setting: their domain is fixed and their code is the number of their kind.
 */
#include "OidcClient/Client/VelkOidcError.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace velk::oidc {

namespace {

// The domain and the lookup are set by the application and read by whatever thread makes an error.
struct ProcessWideSettings {
    std::mutex mutex;
    std::string domain = "VelkOidcError";
    std::function<std::string(const std::string&)> lookup;
};

// Created on first use, and thread-safely, so an error made during another file's static
// initialisation still finds the settings constructed.
ProcessWideSettings& settings() {
    static ProcessWideSettings shared;
    return shared;
}

// Copies the hook under the lock and calls it after release. The mutex is not recursive, so a hook
// that itself made a VelkOidcError would otherwise lock it twice.
std::string localized(const std::string& text) {
    std::function<std::string(const std::string&)> lookup;
    {
        std::lock_guard hold(settings().mutex);
        lookup = settings().lookup;
    }
    return lookup ? lookup(text) : text;
}

// The text passed in must end in "See " with its space, since the link is appended directly.
std::string seeHelp(const std::string& before) {
    return before + VelkOidcError::kConfigurationHelpLink + " for more information.";
}

std::string fixedMessage(VelkOidcError::Kind kind) {
    using Kind = VelkOidcError::Kind;
    switch (kind) {
        case Kind::JWTDecodeError:
            return "Could not parse the given JWT string payload.";
        case Kind::noLocationHeader:
            return "Unable to get location header.";
        case Kind::missingConfigurationValues:
            return seeHelp("Could not parse 'issuer', 'clientId', and/or 'redirectUri' plist values. See ");
        case Kind::noBearerToken:
            return "Missing Bearer token. You must authenticate first.";
        case Kind::noDiscoveryEndpoint:
            return "Error finding the well-known OpenID Configuration endpoint.";
        case Kind::noIntrospectionEndpoint:
            return "Error finding the introspection endpoint.";
        case Kind::noPListGiven:
            return seeHelp("PList name required. See ");
        case Kind::pListParseFailure:
            return seeHelp("Unable to read and/or parse. See ");
        case Kind::notConfigured:
            return seeHelp("You must configure the VelkOidc SDK first. See ");
        case Kind::noRefreshToken:
            return "No refresh token stored. Make sure the 'offline_access' scope is included in your PList.";
        case Kind::noRevocationEndpoint:
            return "Error finding the revocation endpoint.";
        case Kind::noTokens:
            return "No tokens stored in the auth state manager.";
        case Kind::noUserInfoEndpoint:
            return "Error finding the user info endpoint.";
        case Kind::parseFailure:
            return "Failed to parse and/or convert object.";
        case Kind::missingIdToken:
            return "ID token needed to fulfill this operation.";
        case Kind::userCancelledAuthorizationFlow:
            return "User cancelled current session";
        case Kind::unableToGetAuthCode:
            return "Unable to get authorization code.";
        case Kind::unableToOpenBrowser:
            return "Error triggering authorization flow in default system browser. NSWorkspace.openURL returned false.";
        // Listed by name instead of under a default label, so a compiler that warns about
        // unhandled enumerators can still point out a new kind.
        case Kind::authorization:
        case Kind::api:
        case Kind::unexpectedAuthCodeResponse:
        case Kind::errorFetchingFreshTokens:
        case Kind::JWTValidationError:
        case Kind::redirectServerError:
            break;
    }
    // Reached when the public constructor is given a kind such as api. It throws while the
    // delegated constructor's arguments are being built, so no error object comes into being.
    throw std::invalid_argument("this case of VelkOidcError carries values");
}

// Walks both chains of underlying errors in step; they match only if they end together. Comparing
// A caused by B with a lone A reaches B against null and gives false. The kind is not compared,
// only what the platform error holds.
bool sameError(const platform::Error* lhs, const platform::Error* rhs) {
    if (!lhs || !rhs) return lhs == rhs;
    return lhs->domain() == rhs->domain() && lhs->code() == rhs->code() && lhs->userInfo() == rhs->userInfo() &&
           lhs->description() == rhs->description() &&
           sameError(lhs->underlyingError().get(), rhs->underlyingError().get());
}

}  // namespace

// errorDomain() and localized() each take and release the settings lock on their own, so neither
// call may be made with it already held. The stored message is the localised one, so equal cases
// made under different hooks can compare unequal.
VelkOidcError::VelkOidcError(Kind kind, std::int64_t code, const std::string& message,
                             std::shared_ptr<const platform::Error> underlyingError)
    : platform::Error(errorDomain(), code, {},
                      platform::ValueDictionary{{platform::Error::kLocalizedDescriptionKey, localized(message)}},
                      std::move(underlyingError)),
      kind_(kind) {}

VelkOidcError::VelkOidcError(Kind kind) : VelkOidcError(kind, kGeneralCode, fixedMessage(kind)) {}

// The hook sees the finished sentence, values included, so a table keyed by exact text has to
// match those too. Without a description the message ends in ": ".
VelkOidcError VelkOidcError::authorization(const std::string& error, const std::optional<std::string>& description) {
    return VelkOidcError(Kind::authorization, kGeneralCode,
                         "The authorization request failed due to " + error + ": " + description.value_or(""));
}

VelkOidcError VelkOidcError::api(const std::string& message, std::shared_ptr<const platform::Error> underlyingError) {
    // Read before the pointer is moved in the call below; argument evaluation order is
    // unspecified, so reading it there could find it empty. An underlying code of 401 gives 401,
    // no underlying error gives kGeneralCode.
    const std::int64_t code = underlyingError ? underlyingError->code() : kGeneralCode;
    return VelkOidcError(Kind::api, code, message, std::move(underlyingError));
}

VelkOidcError VelkOidcError::unexpectedAuthCodeResponse(int statusCode) {
    return VelkOidcError(
        Kind::unexpectedAuthCodeResponse, statusCode,
        "Unexpected response format while retrieving authorization code. Status code: " + std::to_string(statusCode));
}

VelkOidcError VelkOidcError::errorFetchingFreshTokens(const std::string& text) {
    return VelkOidcError(Kind::errorFetchingFreshTokens, kGeneralCode, "Error fetching fresh tokens: " + text);
}

VelkOidcError VelkOidcError::JWTValidationError(const std::string& text) {
    return VelkOidcError(Kind::JWTValidationError, kGeneralCode, "Could not validate the JWT: " + text);
}

// Adds no prefix, unlike its neighbours, so the caller supplies the complete message.
VelkOidcError VelkOidcError::redirectServerError(const std::string& text) {
    return VelkOidcError(Kind::redirectServerError, kGeneralCode, text);
}

bool VelkOidcError::operator==(const VelkOidcError& other) const {
    return sameError(this, &other);
}

// Returns a copy, because a reference would let the caller read the string outside the lock.
std::string VelkOidcError::errorDomain() {
    std::lock_guard hold(settings().mutex);
    return settings().domain;
}

void VelkOidcError::setErrorDomain(std::string domain) {
    std::lock_guard hold(settings().mutex);
    settings().domain = std::move(domain);
}

// An empty function restores the untranslated text. The hook is called outside the lock and on
// whichever thread makes an error, so it must cope with concurrent calls.
void VelkOidcError::setLocalizedStringLookup(std::function<std::string(const std::string&)> lookup) {
    std::lock_guard hold(settings().mutex);
    settings().lookup = std::move(lookup);
}

// The code is the enumerator's position: failed 0, codingError 1, notFound 2, so reordering Kind
// changes the codes. The reason is not handed to the base error and can be read only through
// reason().
VelkOidcKeychainError::VelkOidcKeychainError(Kind kind, std::optional<std::string> reason)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind)), kind_(kind), reason_(std::move(reason)) {}

VelkOidcKeychainError VelkOidcKeychainError::failed(const std::string& reason) {
    return VelkOidcKeychainError(Kind::failed, reason);
}

VelkOidcKeychainError VelkOidcKeychainError::codingError() {
    return VelkOidcKeychainError(Kind::codingError, std::nullopt);
}

VelkOidcKeychainError VelkOidcKeychainError::notFound() {
    return VelkOidcKeychainError(Kind::notFound, std::nullopt);
}

}  // namespace velk::oidc
