#pragma once

#include <optional>
#include <string>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceDiscovery.h"
#include "Platform/Url.h"

namespace velk::oidc {

// The endpoints of one authorization server, usually made from its discovery document. Immutable.
class VLKServiceConfiguration {
public:
    static constexpr const char* kClassName = "VLKServiceConfiguration";

    VLKServiceConfiguration(platform::Url authorizationEndpoint, platform::Url tokenEndpoint,
                            std::optional<platform::Url> issuer = std::nullopt,
                            std::optional<platform::Url> registrationEndpoint = std::nullopt,
                            std::optional<platform::Url> endSessionEndpoint = std::nullopt);
    // The document's endpoints and issuer; the document is kept. A document whose authorization endpoint is no
    // URL gives a configuration without one (which cannot be archived). The token endpoint is always there: a
    // document passes its check only with one.
    explicit VLKServiceConfiguration(VLKServiceDiscovery discoveryDocument);

    const std::optional<platform::Url>& authorizationEndpoint() const { return authorizationEndpoint_; }
    const platform::Url& tokenEndpoint() const { return tokenEndpoint_; }
    const std::optional<platform::Url>& issuer() const { return issuer_; }
    const std::optional<platform::Url>& registrationEndpoint() const { return registrationEndpoint_; }
    const std::optional<platform::Url>& endSessionEndpoint() const { return endSessionEndpoint_; }
    const std::optional<VLKServiceDiscovery>& discoveryDocument() const { return discoveryDocument_; }

    // "VLKServiceConfiguration authorizationEndpoint: %@, tokenEndpoint: %@, registrationEndpoint: %@,
    // endSessionEndpoint: %@, discoveryDocument: [%@]"
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    // Nothing unless both the authorization and the token endpoint are present.
    static std::optional<VLKServiceConfiguration> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKServiceConfiguration&) const = default;

private:
    VLKServiceConfiguration(std::optional<platform::Url> authorizationEndpoint, platform::Url tokenEndpoint,
                            std::optional<platform::Url> issuer, std::optional<platform::Url> registrationEndpoint,
                            std::optional<platform::Url> endSessionEndpoint,
                            std::optional<VLKServiceDiscovery> discoveryDocument);

    std::optional<platform::Url> authorizationEndpoint_;
    platform::Url tokenEndpoint_;
    std::optional<platform::Url> issuer_;
    std::optional<platform::Url> registrationEndpoint_;
    std::optional<platform::Url> endSessionEndpoint_;
    std::optional<VLKServiceDiscovery> discoveryDocument_;
};

}  // namespace velk::oidc
