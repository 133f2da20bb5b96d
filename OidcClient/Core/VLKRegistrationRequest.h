#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "Platform/Bytes.h"
#include "Platform/HttpTypes.h"
#include "Platform/Url.h"

namespace velk::oidc {

// A dynamic client registration (RFC 7591) of a native client: a JSON POST to the registration endpoint.
// Immutable.
class VLKRegistrationRequest {
public:
    static constexpr const char* kClassName = "VLKRegistrationRequest";

    struct Parameters {
        VLKServiceConfiguration configuration;
        std::vector<platform::Url> redirectURIs;
        std::optional<std::vector<std::string>> responseTypes = std::nullopt;
        std::optional<std::vector<std::string>> grantTypes = std::nullopt;
        std::optional<std::string> subjectType = std::nullopt;
        std::optional<std::string> tokenEndpointAuthMethod = std::nullopt;
        // Sent as a Bearer token when present.
        std::optional<std::string> initialAccessToken = std::nullopt;
        // Further members of the body; the request's own members replace those of the same name.
        std::optional<std::map<std::string, std::string>> additionalParameters = std::nullopt;

        bool operator==(const Parameters&) const = default;
    };

    explicit VLKRegistrationRequest(Parameters parameters) : p_(std::move(parameters)) {}

    const VLKServiceConfiguration& configuration() const { return p_.configuration; }
    const std::optional<std::string>& initialAccessToken() const { return p_.initialAccessToken; }
    std::string applicationType() const { return "native"; }
    const std::vector<platform::Url>& redirectURIs() const { return p_.redirectURIs; }
    const std::optional<std::vector<std::string>>& responseTypes() const { return p_.responseTypes; }
    const std::optional<std::vector<std::string>>& grantTypes() const { return p_.grantTypes; }
    const std::optional<std::string>& subjectType() const { return p_.subjectType; }
    const std::optional<std::string>& tokenEndpointAuthenticationMethod() const { return p_.tokenEndpointAuthMethod; }
    const std::optional<std::map<std::string, std::string>>& additionalParameters() const {
        return p_.additionalParameters;
    }

    // The compact UTF-8 JSON body; nothing when it cannot be serialised (text that is not UTF-8).
    [[nodiscard]] std::optional<platform::Bytes> JSONString() const;
    // Nothing without a body or without a registration endpoint.
    [[nodiscard]] std::optional<platform::HttpRequest> URLRequest() const;

    // "<VLKRegistrationRequest: %p, request: <URL: %@, HTTPBody: %@>>"
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    // Nothing without a configuration or redirect URIs.
    static std::optional<VLKRegistrationRequest> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKRegistrationRequest&) const = default;

private:
    Parameters p_;
};

}  // namespace velk::oidc
