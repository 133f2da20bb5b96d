/*
 * Wraps an auth state with what a client does after sign-in: hand out its tokens, call the
 * introspection, revocation and user-info endpoints, renew, and save or restore the whole in the
 * keychain. One mutex guards the state pointer and the accessibility, and methods work on a copy
 * of the pointer taken under it. Server calls funnel through callEndpoint to the REST layer;
 * stored items are filed under the client ID from the last authorization response. The state must
 * not be null, as it is dereferenced unchecked.
 */
#include "OidcClient/Client/VelkOidcStateManager.h"

#include "OidcClient/Core/VLKIDToken.h"
#include "OidcClient/Core/VLKJSON.h"
#include "OidcClient/Core/VLKLog.h"
#include "OidcClient/Core/VLKTokenUtilities.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {

namespace {

using Json = platform::json::Json;

constexpr const char* kLogCategory = "VelkOidcStateManager";

// Early failures still reach the caller on the main queue, after the call has returned.
template <class F>
void later(F&& work) {
    platform::DispatchQueue::main()->async(std::forward<F>(work));
}

VelkOidcError missingEndpoint(ServerEndpoint kind) {
    switch (kind) {
        case ServerEndpoint::introspection:
            return VelkOidcError(VelkOidcError::Kind::noIntrospectionEndpoint);
        case ServerEndpoint::revocation:
            return VelkOidcError(VelkOidcError::Kind::noRevocationEndpoint);
        case ServerEndpoint::userInfo:
            break;
    }
    return VelkOidcError(VelkOidcError::Kind::noUserInfoEndpoint);
}

}  // namespace

VelkOidcStateManager::VelkOidcStateManager(PrivateTag, std::shared_ptr<VLKAuthState> authState,
                                           platform::KeychainAccessibility accessibility, const platform::Clock& clock)
    : clock_(clock), authState_(std::move(authState)), accessibility_(accessibility) {}

// Ownership by a shared_ptr matters, since renew calls shared_from_this. initWithCoder comes
// through here too, so a restored manager gets the shared session installed just like a new one.
std::shared_ptr<VelkOidcStateManager> VelkOidcStateManager::create(std::shared_ptr<VLKAuthState> authState,
                                                                   platform::KeychainAccessibility accessibility,
                                                                   const platform::Clock& clock) {
    auto made = std::make_shared<VelkOidcStateManager>(PrivateTag{}, std::move(authState), accessibility, clock);
    VelkOidcConfig::installSharedURLSession();
    return made;
}

// Returns a copy, so the state stays alive for the caller even if setAuthState swaps it meanwhile.
// Two calls in a row may see different states, so a method that needs one consistent view should
// call this once.
std::shared_ptr<VLKAuthState> VelkOidcStateManager::authState() const {
    std::lock_guard hold(mutex_);
    return authState_;
}

void VelkOidcStateManager::setAuthState(std::shared_ptr<VLKAuthState> authState) {
    std::lock_guard hold(mutex_);
    authState_ = std::move(authState);
}

platform::KeychainAccessibility VelkOidcStateManager::accessibility() const {
    std::lock_guard hold(mutex_);
    return accessibility_;
}

void VelkOidcStateManager::setAccessibility(platform::KeychainAccessibility accessibility) {
    std::lock_guard hold(mutex_);
    accessibility_ = accessibility;
}

std::shared_ptr<VelkNetworkRequestCustomizationDelegate> VelkOidcStateManager::requestCustomizationDelegate() const {
    return restAPI_->requestCustomizationDelegate();
}

void VelkOidcStateManager::setRequestCustomizationDelegate(
    const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate) {
    // Both places need it: the REST layer for the endpoint calls made here, and the auth state
    // held at this moment for its own requests.
    restAPI_->setRequestCustomizationDelegate(delegate);
    authState()->setDelegate(delegate);
}

std::shared_ptr<const VLKTokenValidator> VelkOidcStateManager::tokenValidator() const {
    return authState()->validator();
}

void VelkOidcStateManager::setTokenValidator(std::shared_ptr<const VLKTokenValidator> validator) {
    authState()->setValidator(std::move(validator));
}

std::optional<std::string> VelkOidcStateManager::accessToken() const {
    const auto state = authState();
    const auto response = state->lastTokenResponse();
    // A token without an expiry date is withheld, as its age cannot be judged.
    if (!response || !response->accessToken() || !response->accessTokenExpirationDate()) return std::nullopt;
    // With no validator set, the date is not compared and the token is returned as it is. idToken
    // differs, since validateToken also asks the clock.
    const auto validator = state->validator();
    if (validator &&
        validator->isDateExpired(response->accessTokenExpirationDate(), VLKTokenKind::VLKTokenKindAccessToken)) {
        return std::nullopt;
    }
    return response->accessToken();
}

std::optional<std::string> VelkOidcStateManager::idToken() const {
    const auto response = authState()->lastTokenResponse();
    // validateToken answers with an error or none, so a value here means the token is bad.
    if (!response || !response->idToken() || validateToken(response->idToken())) return std::nullopt;
    return response->idToken();
}

std::optional<std::string> VelkOidcStateManager::refreshToken() const {
    return authState()->refreshToken();
}

std::optional<VelkOidcError> VelkOidcStateManager::validateToken(const std::optional<std::string>& idToken) const {
    if (!idToken) return VelkOidcError(VelkOidcError::Kind::JWTDecodeError);
    const auto parsed = VLKIDToken::fromString(*idToken);
    if (!parsed) return VelkOidcError(VelkOidcError::Kind::JWTDecodeError);
    // The validator is optional and can only make the check stricter. Without it, a token that
    // expires at 12:00:00 is accepted at exactly 12:00:00 and refused at 12:00:01.
    const auto validator = authState()->validator();
    const bool judgedExpired =
        validator && validator->isDateExpired(parsed->expiresAt(), VLKTokenKind::VLKTokenKindIDToken);
    // The present decides as well, whatever a custom validator says.
    if (judgedExpired || parsed->expiresAt() < clock_.now()) {
        return VelkOidcError::JWTValidationError("ID Token expired");
    }
    return std::nullopt;
}

platform::Result<Json, platform::Error> VelkOidcStateManager::decodeJWT(std::string_view token) {
    using Outcome = platform::Result<Json, platform::Error>;
    std::vector<std::string_view> pieces;
    // Splits at dots and drops empty pieces. For "a.b.c" start goes 0, 2, 4; the last find returns
    // npos, which min turns into the size 5, and start 6 ends the loop. "a..b" yields two pieces,
    // a and b.
    for (std::size_t start = 0; start <= token.size();) {
        const auto dot = std::min(token.find('.', start), token.size());
        if (dot > start) pieces.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
    // Fewer than two pieces is no error: the caller gets an empty object. Otherwise only the
    // second piece, the payload of a JWT, is decoded.
    if (pieces.size() < 2) return Outcome::success(Json::object());
    const auto bytes = VLKIDToken::base64urlNoPaddingDecode(pieces[1]);
    if (!bytes) return Outcome::failure(VelkOidcError(VelkOidcError::Kind::JWTDecodeError));
    auto parsed = json::parseObjectOrList(*bytes);
    if (!parsed) return Outcome::failure(std::move(parsed).error());
    if (!parsed.value().is_object()) return Outcome::failure(VelkOidcError(VelkOidcError::Kind::JWTDecodeError));
    return Outcome::success(std::move(parsed).value());
}

void VelkOidcStateManager::renew(RenewCallback callback) {
    using Outcome = platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>;
    const auto state = authState();
    // Marked first, so the action that follows fetches new tokens even when the present ones have
    // not expired.
    state->setNeedsTokenRefresh();
    state->performActionWithFreshTokens(
        [self = shared_from_this(), callback = std::move(callback)](auto, auto, std::optional<platform::Error> error) {
            if (error) return callback(Outcome::failure(VelkOidcError::errorFetchingFreshTokens(error->description())));
            callback(Outcome::success(self));
        });
}

// Without an authorization response there is no client ID: formBody then leaves client_id out, and
// writing or removing the stored state fails.
std::optional<std::string> VelkOidcStateManager::clientID() const {
    const auto response = authState()->lastAuthorizationResponse();
    if (!response) return std::nullopt;
    return response->request().clientID();
}

// For token "a+b&c" and client "app" the body is token=a%2Bb%26c&client_id=app.
std::string VelkOidcStateManager::formBody(const std::string& token) const {
    // Form-encoded, so a "+" or "&" in a token reaches the server as it is.
    std::string body = "token=" + VLKTokenUtilities::formUrlEncode(token);
    if (const auto client = clientID()) body += "&client_id=" + VLKTokenUtilities::formUrlEncode(*client);
    return body;
}

// Shared path of introspect, revoke and getUser. The endpoint is looked up on each call, so a
// replaced auth state counts from the next one. getUser sends the bearer header and no body; the
// other two send a form and no bearer.
void VelkOidcStateManager::callEndpoint(ServerEndpoint kind, std::optional<std::string> body,
                                        std::optional<std::string> bearer, VelkOidcHttpApiProtocol::OnSuccess onSuccess,
                                        VelkOidcHttpApiProtocol::OnError onError) {
    const auto response = authState()->lastAuthorizationResponse();
    std::optional<Json> discovery;
    std::optional<std::string> issuer;
    if (response) {
        const auto& configuration = response->request().configuration();
        if (configuration.discoveryDocument()) discovery = configuration.discoveryDocument()->discoveryDictionary();
        if (configuration.issuer()) issuer = configuration.issuer()->string();
    }
    const auto endpoint = endpointURL(kind, discovery, issuer);
    if (!endpoint) {
        later([onError = std::move(onError), error = missingEndpoint(kind)] { onError(error); });
        return;
    }
    platform::HttpHeaders headers{{"Accept", "application/json"},
                                  {"Content-Type", "application/x-www-form-urlencoded"}};
    if (bearer) headers.set("Authorization", "Bearer " + *bearer);
    restAPI_->post(*endpoint, headers, body, std::move(onSuccess), std::move(onError));
}

void VelkOidcStateManager::introspect(const std::optional<std::string>& token, ObjectCallback callback) {
    using Outcome = platform::Result<JsonObject, VelkOidcError>;
    if (!token) {
        later([callback = std::move(callback)] {
            callback(Outcome::failure(VelkOidcError(VelkOidcError::Kind::noBearerToken)));
        });
        return;
    }
    // The callback is copied into both closures because either may be the one that runs; moving it
    // into the first would leave the second empty.
    callEndpoint(
        ServerEndpoint::introspection, formBody(*token), std::nullopt,
        [callback](JsonObject object) { callback(Outcome::success(std::move(object))); },
        [callback](VelkOidcError error) { callback(Outcome::failure(std::move(error))); });
}

void VelkOidcStateManager::revoke(const std::optional<std::string>& token, RevokeCallback callback) {
    if (!token) {
        later([callback = std::move(callback)] { callback(false, VelkOidcError(VelkOidcError::Kind::noBearerToken)); });
        return;
    }
    // An empty body or {} reports true, while {"error":"x"} with status 200 reports false and no
    // error, so a caller must test the flag. A body that is not a JSON object arrives as none and
    // counts as revoked.
    callEndpoint(
        ServerEndpoint::revocation, formBody(*token), std::nullopt,
        // A server that answers with members has said something other than "revoked".
        [callback](JsonObject object) { callback(!object || object->empty(), std::nullopt); },
        [callback](VelkOidcError error) { callback(false, std::move(error)); });
}

void VelkOidcStateManager::getUser(ObjectCallback callback) {
    using Outcome = platform::Result<JsonObject, VelkOidcError>;
    // An expired token that accessToken withholds shows up as noBearerToken, without a request.
    const auto bearer = accessToken();
    if (!bearer) {
        later([callback = std::move(callback)] {
            callback(Outcome::failure(VelkOidcError(VelkOidcError::Kind::noBearerToken)));
        });
        return;
    }
    callEndpoint(
        ServerEndpoint::userInfo, std::nullopt, bearer,
        [callback](JsonObject object) { callback(Outcome::success(std::move(object))); },
        [callback](VelkOidcError error) { callback(Outcome::failure(std::move(error))); });
}

platform::Result<void, VelkOidcKeychainError> VelkOidcStateManager::writeToSecureStorage() const {
    using Outcome = platform::Result<void, VelkOidcKeychainError>;
    // The client ID names the account, so two managers for the same client share one item and the
    // later write replaces the earlier.
    const auto account = clientID();
    if (!account) {
        log::write(platform::SystemLog::Priority::error, kLogCategory,
                   "Error: the state was not stored: it holds no authorization request to name its account");
        return Outcome::failure(VelkOidcKeychainError::failed("No client identifier"));
    }
    const auto archive = VLKKeyedArchiver::archivedData(*this);
    // The accessibility serves twice: it is set on the item here and also written into the
    // archive, so a restored manager stores with the same setting.
    auto stored =
        VelkOidcKeychain::storeData(platform::bytesFromString(archive), *account, std::nullopt, accessibility());
    if (!stored) {
        log::write(platform::SystemLog::Priority::error, kLogCategory,
                   "Error: the state was not stored: keychain status " + stored.error().reason().value_or("unknown"));
    }
    return stored;
}

// Looks under a fixed account. writeToSecureStorage files under the client ID, so the overload
// taking a config is its counterpart.
std::shared_ptr<VelkOidcStateManager> VelkOidcStateManager::readFromSecureStorage() {
    return readFromSecureStorage(std::string(kLegacyStorageAccount));
}

std::shared_ptr<VelkOidcStateManager> VelkOidcStateManager::readFromSecureStorage(const VelkOidcConfig& config) {
    return readFromSecureStorage(config.clientId());
}

std::shared_ptr<VelkOidcStateManager> VelkOidcStateManager::readFromSecureStorage(const std::string& key) {
    const auto stored = VelkOidcKeychain::data(key);
    // A missing item and a refused read both come back as null, so the caller cannot tell them
    // apart.
    if (!stored) return nullptr;
    const std::string archive(stored.value().begin(), stored.value().end());
    return VLKKeyedArchiver::unarchivedObject<VelkOidcStateManager>(archive);
}

platform::Result<void, VelkOidcKeychainError> VelkOidcStateManager::removeFromSecureStorage() const {
    const auto account = clientID();
    // Without a client ID the keychain is not touched. The account is that of the current state,
    // so a state for another client should be set only after this call.
    if (!account) return platform::Result<void, VelkOidcKeychainError>::failure(VelkOidcKeychainError::notFound());
    return VelkOidcKeychain::removeItem(*account);
}

// Reaches beyond this manager's own item, which removeFromSecureStorage handles, and leaves the
// state in memory as it is.
void VelkOidcStateManager::clear() const {
    VelkOidcKeychain::removeAllItems();
}

// The two keys and the text form of the accessibility must match what initWithCoder reads. The
// REST layer's delegate and the clock are not written.
void VelkOidcStateManager::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeObject("authState", authState());
    writer.encodeString("accessibility", platform::toString(accessibility()));
}

std::shared_ptr<VelkOidcStateManager> VelkOidcStateManager::initWithCoder(const VLKArchiveReader& reader) {
    auto state = reader.decodeObject<VLKAuthState>("authState");
    const auto accessibilityName = reader.decodeString("accessibility");
    if (!state || !accessibilityName) return nullptr;
    // An unknown name rejects the whole archive instead of falling back to a default
    // accessibility.
    const auto accessibility = platform::keychainAccessibilityFromString(*accessibilityName);
    if (!accessibility) return nullptr;
    return create(std::move(state), *accessibility);
}

}  // namespace velk::oidc
