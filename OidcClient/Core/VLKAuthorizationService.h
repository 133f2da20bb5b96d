#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "OidcClient/Client/VelkNetworkRequestCustomizationDelegate.h"
#include "OidcClient/Core/VLKAuthorizationSession.h"
#include "OidcClient/Core/VLKEndSessionImplementation.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "OidcClient/Core/VLKRegistrationRequest.h"
#include "OidcClient/Core/VLKRegistrationResponse.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "OidcClient/Core/VLKTokenRequest.h"
#include "OidcClient/Core/VLKTokenResponse.h"
#include "Platform/Result.h"
#include "Platform/Url.h"

namespace velk::oidc {

// The calls to an authorization server: discovery, presenting authorization and end-session requests, token
// requests (with the checks of the ID token that comes back) and dynamic registration. Every request goes
// through VLKURLSessionProvider's session; every callback runs once, on the main queue.
class VLKAuthorizationService {
public:
    using ConfigurationCallback = std::function<void(platform::Result<VLKServiceConfiguration>)>;
    using TokenCallback = std::function<void(platform::Result<VLKTokenResponse>)>;
    using RegistrationCompletion = std::function<void(platform::Result<VLKRegistrationResponse>)>;
    using Delegate = std::shared_ptr<VelkNetworkRequestCustomizationDelegate>;

    VLKAuthorizationService() = delete;

    // The issuer's "/.well-known/openid-configuration".
    static void discoverServiceConfigurationForIssuer(const platform::Url& issuerURL, ConfigurationCallback callback);
    static void discoverServiceConfigurationForDiscoveryURL(const platform::Url& discoveryURL,
                                                            ConfigurationCallback callback);

    // The pending session, which the caller keeps to route the redirect to it. Call on the main queue.
    [[nodiscard]] static std::shared_ptr<VLKAuthorizationSession> presentAuthorizationRequest(
        VLKAuthorizationRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent,
        VLKAuthorizationSession::Callback callback);
    // The same in the system browser (a new VLKExternalUserAgentMac).
    [[nodiscard]] static std::shared_ptr<VLKAuthorizationSession> presentAuthorizationRequest(
        VLKAuthorizationRequest request, VLKAuthorizationSession::Callback callback);
    [[nodiscard]] static std::shared_ptr<VLKEndSessionImplementation> presentEndSessionRequest(
        VLKEndSessionRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent,
        VLKEndSessionImplementation::Callback callback);

    // No original authorization response (so no nonce check) and a new default validator.
    static void performTokenRequest(const VLKTokenRequest& request, Delegate delegate, TokenCallback callback);
    // A delegate's customised request is sent in place of the token request's own; the ID token of the answer is
    // checked against the request, the original authorization response's nonce and the validator (a new default
    // one when none is given).
    static void performTokenRequest(const VLKTokenRequest& request,
                                    std::optional<VLKAuthorizationResponse> originalAuthorizationResponse,
                                    Delegate delegate, std::shared_ptr<const VLKTokenValidator> validator,
                                    TokenCallback callback);

    static void performRegistrationRequest(const VLKRegistrationRequest& request, Delegate delegate,
                                           RegistrationCompletion completion);
};

}  // namespace velk::oidc
