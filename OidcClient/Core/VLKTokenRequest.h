#pragma once

#include <map>
#include <optional>
#include <string>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"
#include "Platform/HttpTypes.h"
#include "Platform/Url.h"

namespace velk::oidc {

// One request to the token endpoint: the exchange of an authorization code ("authorization_code") or the use of
// a refresh token ("refresh_token"). Immutable.
class VLKTokenRequest {
public:
    static constexpr const char* kClassName = "VLKTokenRequest";

    struct Parameters {
        VLKServiceConfiguration configuration;
        std::string grantType;
        std::optional<std::string> authorizationCode = std::nullopt;
        // Required with "authorization_code".
        std::optional<platform::Url> redirectURL = std::nullopt;
        std::string clientID;
        // Only for confidential clients; sent as Basic credentials, never in the body.
        std::optional<std::string> clientSecret = std::nullopt;
        // Space-separated (VLKScopeUtilities::scopesWithArray makes it from a list).
        std::optional<std::string> scope = std::nullopt;
        std::optional<std::string> refreshToken = std::nullopt;
        std::optional<std::string> codeVerifier = std::nullopt;
        std::optional<std::map<std::string, std::string>> additionalParameters = std::nullopt;

        bool operator==(const Parameters&) const = default;
    };

    // Throws VLKProgrammingError for "authorization_code" without a redirect URL.
    explicit VLKTokenRequest(Parameters parameters);

    const VLKServiceConfiguration& configuration() const { return p_.configuration; }
    const std::string& grantType() const { return p_.grantType; }
    const std::optional<std::string>& authorizationCode() const { return p_.authorizationCode; }
    const std::optional<platform::Url>& redirectURL() const { return p_.redirectURL; }
    const std::string& clientID() const { return p_.clientID; }
    const std::optional<std::string>& clientSecret() const { return p_.clientSecret; }
    const std::optional<std::string>& scope() const { return p_.scope; }
    const std::optional<std::string>& refreshToken() const { return p_.refreshToken; }
    const std::optional<std::string>& codeVerifier() const { return p_.codeVerifier; }
    const std::optional<std::map<std::string, std::string>>& additionalParameters() const {
        return p_.additionalParameters;
    }

    const platform::Url& tokenRequestURL() const { return p_.configuration.tokenEndpoint(); }
    // grant_type, scope, redirect_uri, refresh_token, code, code_verifier (each when present), then the
    // additional parameters.
    [[nodiscard]] VLKURLQueryComponent tokenRequestBody() const;
    // A form POST with the User-Agent of the moment and the client's authentication.
    [[nodiscard]] platform::HttpRequest URLRequest() const;

    // "<VLKTokenRequest: %p, request: <URL: %@, HTTPBody: %@>>", with the code, the verifier and the refresh
    // token redacted in the body.
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    // Nothing without a configuration, a grant type or a client identifier, or for a code exchange without a
    // redirect URL.
    static std::optional<VLKTokenRequest> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKTokenRequest&) const = default;

private:
    enum class Secrets { shown, redacted };
    VLKURLQueryComponent bodyParameters(Secrets secrets) const;
    // The body as sent (or, redacted, as printed).
    std::string encodedForm(Secrets secrets) const;

    Parameters p_;
};

}  // namespace velk::oidc
