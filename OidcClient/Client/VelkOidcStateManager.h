#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OidcClient/Client/VelkOidcConfig.h"
#include "OidcClient/Client/VelkOidcError.h"
#include "OidcClient/Client/VelkOidcKeychain.h"
#include "OidcClient/Client/VelkOidcRestApi.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Platform/KeychainItem.h"
#include "Platform/Result.h"

namespace velk::oidc {

// What a completed sign-in hands the host: the authorization state, the tokens it holds judged by its validator,
// renewal, the server's introspection, revocation and user-info endpoints, and keychain storage of the whole.
// Callbacks run once, on the main queue, always after the call has returned.
class VelkOidcStateManager : public std::enable_shared_from_this<VelkOidcStateManager> {
public:
    static constexpr const char* kClassName = "VelkOidcStateManager";
    // The account that readFromSecureStorage() reads.
    static constexpr const char* kLegacyStorageAccount = "VelkAuthStateManager";

    using JsonObject = std::optional<platform::json::Json>;
    using RenewCallback = std::function<void(platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>)>;
    // The server's JSON object, uninterpreted (none for an answer without one), or the error.
    using ObjectCallback = std::function<void(platform::Result<JsonObject, VelkOidcError>)>;
    // (true, none) when the server answered 2xx without a JSON object or with an empty one; (false, none) for a
    // non-empty JSON object; (false, the error) otherwise.
    using RevokeCallback = std::function<void(bool revoked, std::optional<VelkOidcError> error)>;

    // Also installs the client's shared session (VelkOidcConfig::installSharedURLSession). The clock is the
    // present that ID tokens are judged against.
    [[nodiscard]] static std::shared_ptr<VelkOidcStateManager> create(
        std::shared_ptr<VLKAuthState> authState, platform::KeychainAccessibility accessibility,
        const platform::Clock& clock = platform::Clock::system());

    [[nodiscard]] std::shared_ptr<VLKAuthState> authState() const;
    void setAuthState(std::shared_ptr<VLKAuthState> authState);
    [[nodiscard]] platform::KeychainAccessibility accessibility() const;
    void setAccessibility(platform::KeychainAccessibility accessibility);

    // The REST caller's delegate; setting it also sets the authorization state's.
    [[nodiscard]] std::shared_ptr<VelkNetworkRequestCustomizationDelegate> requestCustomizationDelegate() const;
    void setRequestCustomizationDelegate(const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate);
    // The authorization state's validator.
    [[nodiscard]] std::shared_ptr<const VLKTokenValidator> tokenValidator() const;
    void setTokenValidator(std::shared_ptr<const VLKTokenValidator> validator);

    // The last token response's access token, unless it has no expiry date or the validator judges it expired.
    [[nodiscard]] std::optional<std::string> accessToken() const;
    // The last token response's ID token when validateToken passes it.
    [[nodiscard]] std::optional<std::string> idToken() const;
    [[nodiscard]] std::optional<std::string> refreshToken() const;

    // None when the token parses as an ID token that has not expired: JWTDecodeError for no or a malformed token,
    // JWTValidationError "ID Token expired" when the validator says so or its expiry lies in the past.
    [[nodiscard]] std::optional<VelkOidcError> validateToken(const std::optional<std::string>& idToken) const;
    // The claims of a compact token's second section; an empty object for a text with fewer than two sections.
    // JWTDecodeError for a section that is not base64url or not a JSON object; the parser's error for bad JSON.
    [[nodiscard]] static platform::Result<platform::json::Json, platform::Error> decodeJWT(std::string_view token);

    // Refreshes the tokens with the refresh token; errorFetchingFreshTokens with the cause's description on
    // failure. The renewed state is not stored.
    void renew(RenewCallback callback);
    // POSTs the form-encoded token and client identifier to the introspection endpoint.
    void introspect(const std::optional<std::string>& token, ObjectCallback callback);
    // POSTs the form-encoded token and client identifier to the revocation endpoint.
    void revoke(const std::optional<std::string>& token, RevokeCallback callback);
    // POSTs to the user-info endpoint with the access token as "Bearer"; noBearerToken, before any request, when
    // accessToken() has none.
    void getUser(ObjectCallback callback);

    // Keychain storage of the archive, under the client identifier of the last authorization request, with this
    // manager's accessibility. A failure is logged (without the archive) and handed back.
    [[nodiscard]] platform::Result<void, VelkOidcKeychainError> writeToSecureStorage() const;
    [[nodiscard]] static std::shared_ptr<VelkOidcStateManager> readFromSecureStorage();
    [[nodiscard]] static std::shared_ptr<VelkOidcStateManager> readFromSecureStorage(const VelkOidcConfig& config);
    [[nodiscard]] static std::shared_ptr<VelkOidcStateManager> readFromSecureStorage(const std::string& key);
    // Removes the item stored under the client identifier of the last authorization request.
    [[nodiscard]] platform::Result<void, VelkOidcKeychainError> removeFromSecureStorage() const;
    // Removes every generic password, key and certificate this process can reach (VelkOidcKeychain::removeAllItems),
    // not only this client's item.
    void clear() const;

    // "authState" (the state's own archive) and "accessibility" (the constant's name).
    void encodeWithCoder(VLKArchiveWriter& writer) const;
    // None unless both keys hold what they should.
    static std::shared_ptr<VelkOidcStateManager> initWithCoder(const VLKArchiveReader& reader);

    VelkOidcStateManager(const VelkOidcStateManager&) = delete;
    VelkOidcStateManager& operator=(const VelkOidcStateManager&) = delete;

private:
    struct PrivateTag {};

public:
    VelkOidcStateManager(PrivateTag, std::shared_ptr<VLKAuthState> authState,
                         platform::KeychainAccessibility accessibility, const platform::Clock& clock);

private:
    // The client identifier and endpoint of the last authorization request.
    [[nodiscard]] std::optional<std::string> clientID() const;
    void callEndpoint(ServerEndpoint kind, std::optional<std::string> body, std::optional<std::string> bearer,
                      VelkOidcHttpApiProtocol::OnSuccess onSuccess, VelkOidcHttpApiProtocol::OnError onError);
    std::string formBody(const std::string& token) const;

    const platform::Clock& clock_;
    const std::shared_ptr<VelkOidcHttpApiProtocol> restAPI_ = std::make_shared<VelkOidcRestApi>();
    mutable std::mutex mutex_;
    std::shared_ptr<VLKAuthState> authState_;        // guarded by mutex_
    platform::KeychainAccessibility accessibility_;  // guarded by mutex_
};

}  // namespace velk::oidc
