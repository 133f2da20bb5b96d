#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "Platform/Url.h"

namespace velk::oidc {

// One OAuth authorization request of a browser sign-in, with its PKCE, state and nonce values. Immutable.
class VLKAuthorizationRequest : public VLKExternalUserAgentRequest {
public:
    static constexpr const char* kClassName = "VLKAuthorizationRequest";

    struct Parameters {
        VLKServiceConfiguration configuration;
        std::string clientID;
        std::optional<std::string> clientSecret = std::nullopt;
        // Space-separated.
        std::optional<std::string> scope = std::nullopt;
        std::optional<platform::Url> redirectURL = std::nullopt;
        std::string responseType;
        std::optional<std::string> state = std::nullopt;
        std::optional<std::string> nonce = std::nullopt;
        // Stays on the device until the token exchange.
        std::optional<std::string> codeVerifier = std::nullopt;
        std::optional<std::string> codeChallenge = std::nullopt;
        std::optional<std::string> codeChallengeMethod = std::nullopt;
        std::optional<std::map<std::string, std::string>> additionalParameters = std::nullopt;

        bool operator==(const Parameters&) const = default;
    };

    // What a new request is made from; the rest is generated. Without a client secret: a public client.
    struct GeneratingParameters {
        VLKServiceConfiguration configuration;
        std::string clientID;
        std::optional<std::string> clientSecret = std::nullopt;
        std::vector<std::string> scopes;
        std::optional<platform::Url> redirectURL = std::nullopt;
        std::string responseType;
        std::optional<std::map<std::string, std::string>> additionalParameters = std::nullopt;
    };

    // Nothing when the response type is not supported.
    [[nodiscard]] static std::optional<VLKAuthorizationRequest> fromParameters(Parameters parameters);
    // A fresh verifier with its S256 challenge, a fresh state and a fresh nonce; nothing when the response type
    // is not supported.
    [[nodiscard]] static std::optional<VLKAuthorizationRequest> withGeneratedValues(GeneratingParameters parameters);

    // "code", "code id_token" and "id_token code", exactly.
    [[nodiscard]] static bool isSupportedResponseType(std::string_view responseType);
    // 43 characters of base64url from 32 random bytes; none when the random source fails.
    [[nodiscard]] static std::optional<std::string> generateCodeVerifier();
    [[nodiscard]] static std::optional<std::string> generateState();
    // base64url (no padding) of the verifier's SHA-256 digest.
    [[nodiscard]] static std::optional<std::string> codeChallengeS256ForVerifier(
        const std::optional<std::string>& codeVerifier);

    const VLKServiceConfiguration& configuration() const { return p_.configuration; }
    const std::string& responseType() const { return p_.responseType; }
    const std::string& clientID() const { return p_.clientID; }
    const std::optional<std::string>& clientSecret() const { return p_.clientSecret; }
    const std::optional<std::string>& scope() const { return p_.scope; }
    const std::optional<platform::Url>& redirectURL() const { return p_.redirectURL; }
    const std::optional<std::string>& state() const { return p_.state; }
    const std::optional<std::string>& nonce() const { return p_.nonce; }
    const std::optional<std::string>& codeVerifier() const { return p_.codeVerifier; }
    const std::optional<std::string>& codeChallenge() const { return p_.codeChallenge; }
    const std::optional<std::string>& codeChallengeMethod() const { return p_.codeChallengeMethod; }
    const std::optional<std::map<std::string, std::string>>& additionalParameters() const {
        return p_.additionalParameters;
    }

    // The authorization endpoint with the request's query; none when the configuration has no endpoint. The
    // client secret and the code verifier never go into it.
    [[nodiscard]] std::optional<platform::Url> authorizationRequestURL() const;
    [[nodiscard]] std::optional<platform::Url> externalUserAgentRequestURL() const override;
    [[nodiscard]] std::optional<std::string> redirectScheme() const override;

    // "<VLKAuthorizationRequest: %p, request: %@>" with the request URL.
    [[nodiscard]] std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKAuthorizationRequest> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKAuthorizationRequest& other) const { return p_ == other.p_; }

private:
    explicit VLKAuthorizationRequest(Parameters parameters) : p_(std::move(parameters)) {}

    Parameters p_;
};

}  // namespace velk::oidc
