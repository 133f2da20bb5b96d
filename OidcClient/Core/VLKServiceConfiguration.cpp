#include "OidcClient/Core/VLKServiceConfiguration.h"

#include "OidcClient/Core/VLKDescribing.h"

namespace velk::oidc {

VLKServiceConfiguration::VLKServiceConfiguration(platform::Url authorizationEndpoint, platform::Url tokenEndpoint,
                                                 std::optional<platform::Url> issuer,
                                                 std::optional<platform::Url> registrationEndpoint,
                                                 std::optional<platform::Url> endSessionEndpoint)
    : authorizationEndpoint_(std::move(authorizationEndpoint)),
      tokenEndpoint_(std::move(tokenEndpoint)),
      issuer_(std::move(issuer)),
      registrationEndpoint_(std::move(registrationEndpoint)),
      endSessionEndpoint_(std::move(endSessionEndpoint)) {}

VLKServiceConfiguration::VLKServiceConfiguration(VLKServiceDiscovery discoveryDocument)
    : authorizationEndpoint_(discoveryDocument.authorizationEndpoint()),
      tokenEndpoint_(discoveryDocument.tokenEndpoint()),
      issuer_(discoveryDocument.issuer()),
      registrationEndpoint_(discoveryDocument.registrationEndpoint()),
      endSessionEndpoint_(discoveryDocument.endSessionEndpoint()),
      discoveryDocument_(std::move(discoveryDocument)) {}

std::string VLKServiceConfiguration::description() const {
    return "VLKServiceConfiguration authorizationEndpoint: " + describing::url(authorizationEndpoint_) +
           ", tokenEndpoint: " + describing::url(tokenEndpoint_) +
           ", registrationEndpoint: " + describing::url(registrationEndpoint_) +
           ", endSessionEndpoint: " + describing::url(endSessionEndpoint_) + ", discoveryDocument: [" +
           (discoveryDocument_ ? discoveryDocument_->description() : "(null)") + "]";
}

void VLKServiceConfiguration::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeURL("authorizationEndpoint", authorizationEndpoint_);
    writer.encodeURL("tokenEndpoint", tokenEndpoint_);
    writer.encodeURL("issuer", issuer_);
    writer.encodeURL("registrationEndpoint", registrationEndpoint_);
    writer.encodeURL("endSessionEndpoint", endSessionEndpoint_);
    writer.encodeObject("discoveryDocument", discoveryDocument_);
}

std::optional<VLKServiceConfiguration> VLKServiceConfiguration::initWithCoder(const VLKArchiveReader& reader) {
    VLKServiceConfiguration configuration;
    configuration.authorizationEndpoint_ = reader.decodeURL("authorizationEndpoint");
    configuration.tokenEndpoint_ = reader.decodeURL("tokenEndpoint");
    configuration.issuer_ = reader.decodeURL("issuer");
    configuration.registrationEndpoint_ = reader.decodeURL("registrationEndpoint");
    configuration.endSessionEndpoint_ = reader.decodeURL("endSessionEndpoint");
    configuration.discoveryDocument_ = reader.decodeObject<VLKServiceDiscovery>("discoveryDocument");
    if (!configuration.authorizationEndpoint_ || !configuration.tokenEndpoint_) return std::nullopt;
    return configuration;
}

}  // namespace velk::oidc
