#pragma once

#include <optional>
#include <string>

#include "OidcClient/Core/VLKFieldMapping.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKRegistrationRequest.h"
#include "Platform/Date.h"
#include "Platform/Url.h"

namespace velk::oidc {

// What the registration endpoint assigned. Immutable.
class VLKRegistrationResponse {
public:
    static constexpr const char* kClassName = "VLKRegistrationResponse";

    // Nothing when the answer breaks RFC 7591's rules: a client secret needs its expiry, and the registration
    // access token and client URI come together or not at all. Members of the wrong kind are no error: they end
    // in additionalParameters.
    [[nodiscard]] static std::optional<VLKRegistrationResponse> fromParameters(VLKRegistrationRequest request,
                                                                               const Json& parameters);

    static const VLKFieldMap<VLKRegistrationResponse>& fieldMap();

    const VLKRegistrationRequest& request() const { return request_; }
    const std::optional<std::string>& clientID() const { return clientID_; }
    const std::optional<platform::Date>& clientIDIssuedAt() const { return clientIDIssuedAt_; }
    const std::optional<std::string>& clientSecret() const { return clientSecret_; }
    const std::optional<platform::Date>& clientSecretExpiresAt() const { return clientSecretExpiresAt_; }
    const std::optional<std::string>& registrationAccessToken() const { return registrationAccessToken_; }
    const std::optional<platform::Url>& registrationClientURI() const { return registrationClientURI_; }
    const std::optional<std::string>& tokenEndpointAuthenticationMethod() const {
        return tokenEndpointAuthenticationMethod_;
    }
    const Json& additionalParameters() const { return additionalParameters_; }

    // The client secret and the registration access token are redacted.
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKRegistrationResponse> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKRegistrationResponse&) const = default;

private:
    explicit VLKRegistrationResponse(VLKRegistrationRequest request) : request_(std::move(request)) {}

    VLKRegistrationRequest request_;
    std::optional<std::string> clientID_;
    std::optional<platform::Date> clientIDIssuedAt_;
    std::optional<std::string> clientSecret_;
    std::optional<platform::Date> clientSecretExpiresAt_;
    std::optional<std::string> registrationAccessToken_;
    std::optional<platform::Url> registrationClientURI_;
    std::optional<std::string> tokenEndpointAuthenticationMethod_;
    Json additionalParameters_ = Json::object();
};

}  // namespace velk::oidc
