#pragma once

#include <map>
#include <optional>
#include <string>

#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "Platform/Url.h"

namespace velk::oidc {

// A browser sign-out at the authorization server (RP-initiated logout). Immutable.
class VLKEndSessionRequest : public VLKExternalUserAgentRequest {
public:
    static constexpr const char* kClassName = "VLKEndSessionRequest";

    struct Parameters {
        VLKServiceConfiguration configuration;
        std::optional<std::string> idTokenHint = std::nullopt;
        std::optional<platform::Url> postLogoutRedirectURL = std::nullopt;
        std::optional<std::string> state = std::nullopt;
        std::optional<std::map<std::string, std::string>> additionalParameters = std::nullopt;

        bool operator==(const Parameters&) const = default;
    };

    explicit VLKEndSessionRequest(Parameters parameters) : p_(std::move(parameters)) {}
    // The same with a freshly generated state (whatever state the parameters hold is replaced).
    [[nodiscard]] static VLKEndSessionRequest withGeneratedState(Parameters parameters);

    // 43 characters of base64url from 32 random bytes; none when the random source fails.
    [[nodiscard]] static std::optional<std::string> generateState();

    const VLKServiceConfiguration& configuration() const { return p_.configuration; }
    const std::optional<std::string>& idTokenHint() const { return p_.idTokenHint; }
    const std::optional<platform::Url>& postLogoutRedirectURL() const { return p_.postLogoutRedirectURL; }
    const std::optional<std::string>& state() const { return p_.state; }
    const std::optional<std::map<std::string, std::string>>& additionalParameters() const {
        return p_.additionalParameters;
    }

    // The end-session endpoint with the additional parameters, then "id_token_hint", "post_logout_redirect_uri"
    // and "state"; none when the configuration has no end-session endpoint.
    [[nodiscard]] std::optional<platform::Url> endSessionRequestURL() const;
    [[nodiscard]] std::optional<platform::Url> externalUserAgentRequestURL() const override;
    [[nodiscard]] std::optional<std::string> redirectScheme() const override;

    // "<VLKEndSessionRequest: %p, request: %@>" with the end-session URL.
    [[nodiscard]] std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKEndSessionRequest> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKEndSessionRequest& other) const { return p_ == other.p_; }

private:
    Parameters p_;
};

}  // namespace velk::oidc
