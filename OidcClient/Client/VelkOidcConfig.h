#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkNetworkRequestCustomizationDelegate.h"
#include "OidcClient/Client/VelkOidcError.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "Platform/HttpTypes.h"
#include "Platform/Json.h"
#include "Platform/Result.h"
#include "Platform/Url.h"

namespace velk::oidc {

class VelkOidcConfig;
using VelkOidcConfigResult = platform::Result<std::shared_ptr<VelkOidcConfig>, VelkOidcError>;

// The configuration of one OIDC client: client identifier, issuer, scopes, redirect URIs and further
// authorization-request parameters, plus the request-customization delegate, the token validator and the noSSO
// flag that a host may set later. Building one installs the session every request of the client goes out on
// (installSharedURLSession).
class VelkOidcConfig : public std::enable_shared_from_this<VelkOidcConfig> {
public:
    using Parameters = std::map<std::string, std::string>;

    // The resource name of the property list that defaultConfiguration() reads ("Velk.plist").
    static constexpr const char* defaultPlistName = "Velk";

    // Needs "clientId" and "scopes" (not empty), "issuer" and "redirectUri" (URLs); "logoutRedirectUri" is kept
    // when it is a URL and dropped otherwise; every other key becomes an additional parameter. Fails with
    // missingConfigurationValues, leaving the installed session as it was.
    [[nodiscard]] static VelkOidcConfigResult initWith(const Parameters& dictionary);
    // The property list "<name>.plist" of the application's resources (platform::Bundle::main()), a dictionary of
    // texts in the XML or binary format. noPListGiven when there is no such resource, pListParseFailure when it
    // cannot be read or is not a dictionary of texts.
    [[nodiscard]] static VelkOidcConfigResult fromPlist(const std::string& name);
    [[nodiscard]] static VelkOidcConfigResult defaultConfiguration() { return fromPlist(defaultPlistName); }

    // Passes the value to VelkUserAgent; nothing else.
    static void setUserAgent(const std::optional<std::string>& value);

    // Installs, as the core's shared session (VLKURLSessionProvider), a session that sends the User-Agent of this
    // moment as its one additional header, keeps no cookies, follows no redirect (every 3xx comes back as the
    // answer) and delivers on the main queue. The last configuration or state manager made decides.
    static void installSharedURLSession();

    // This configuration when the map is empty; otherwise a new one with the map merged over the additional
    // parameters (given values win), the same identity and redirect URIs, the same delegate and noSSO, and a new
    // default token validator.
    [[nodiscard]] VelkOidcConfigResult makeConfiguration(const Parameters& additionalParams) const;

    const std::string& clientId() const { return clientId_; }
    // The issuer text as it was given.
    const std::string& issuer() const { return issuer_; }
    // Space-separated, as given.
    const std::string& scopes() const { return scopes_; }
    const platform::Url& redirectUri() const { return redirectUri_; }
    const std::optional<platform::Url>& logoutRedirectUri() const { return logoutRedirectUri_; }
    // Every entry of the source other than the five known keys; empty (never absent) when there are none.
    const std::optional<Parameters>& additionalParams() const { return additionalParams_; }

    // Held weakly: none once its owner has released it.
    [[nodiscard]] std::shared_ptr<VelkNetworkRequestCustomizationDelegate> requestCustomizationDelegate() const;
    void setRequestCustomizationDelegate(const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate);
    [[nodiscard]] std::shared_ptr<const VLKTokenValidator> tokenValidator() const;
    void setTokenValidator(std::shared_ptr<const VLKTokenValidator> validator);
    [[nodiscard]] bool noSSO() const;
    void setNoSSO(bool noSSO);

    // Identity, redirect URIs, additional parameters and noSSO; the delegate and the validator are not compared.
    bool operator==(const VelkOidcConfig& other) const;

    // The session's policy on redirects: it never follows one, so the task completes with the 3xx answer itself.
    class RedirectBlockingURLSessionDelegate {
    public:
        static const RedirectBlockingURLSessionDelegate& shared();
        // The request to follow the redirect with: none, always.
        [[nodiscard]] std::optional<platform::HttpRequest> willPerformHTTPRedirection(
            const platform::HttpResponse& response, const platform::HttpRequest& newRequest) const;
        [[nodiscard]] bool followsRedirects() const { return false; }
    };

    VelkOidcConfig(const VelkOidcConfig&) = delete;
    VelkOidcConfig& operator=(const VelkOidcConfig&) = delete;

private:
    struct PrivateTag {};

public:
    VelkOidcConfig(PrivateTag, std::string clientId, std::string issuer, std::string scopes, platform::Url redirectUri,
                   std::optional<platform::Url> logoutRedirectUri, Parameters additionalParams);

private:
    const std::string clientId_;
    const std::string issuer_;
    const std::string scopes_;
    const platform::Url redirectUri_;
    const std::optional<platform::Url> logoutRedirectUri_;
    const std::optional<Parameters> additionalParams_;

    // A host may set these on any thread while a task reads them.
    mutable std::mutex mutex_;
    std::weak_ptr<VelkNetworkRequestCustomizationDelegate> requestCustomizationDelegate_;  // guarded by mutex_
    std::shared_ptr<const VLKTokenValidator> tokenValidator_;                              // guarded by mutex_
    bool noSSO_ = false;                                                                   // guarded by mutex_
};

// The endpoints the state manager calls.
enum class ServerEndpoint { introspection, revocation, userInfo };

// The endpoint's text member of the discovery document ("introspection_endpoint", "revocation_endpoint",
// "userinfo_endpoint") as a URL, none when that text is no URL. Without such a text member, the issuer (one
// trailing "/" dropped) followed by "/v1/" when it contains "oauth2", else "/oauth2/v1/", and the endpoint's name
// ("introspect", "revoke", "userinfo"); none without an issuer.
[[nodiscard]] std::optional<platform::Url> endpointURL(ServerEndpoint kind,
                                                       const std::optional<platform::json::Json>& discoveryDictionary,
                                                       const std::optional<std::string>& issuer);

}  // namespace velk::oidc
