/*
 * Holds a server's endpoints, given one by one, taken from a discovery document or read from an
 * archive. All three ways end in the private constructor, the only one that accepts a missing
 * authorization endpoint together with an optional document. The endpoints are copied out at
 * construction, so the accessors do not go back to the document.
 */
#include "OidcClient/Core/VLKServiceConfiguration.h"

#include "OidcClient/Core/VLKDescribing.h"

namespace velk::oidc {

VLKServiceConfiguration::VLKServiceConfiguration(std::optional<platform::Url> authorizationEndpoint,
                                                 platform::Url tokenEndpoint, std::optional<platform::Url> issuer,
                                                 std::optional<platform::Url> registrationEndpoint,
                                                 std::optional<platform::Url> endSessionEndpoint,
                                                 std::optional<VLKServiceDiscovery> discoveryDocument)
    : authorizationEndpoint_(std::move(authorizationEndpoint)),
      tokenEndpoint_(std::move(tokenEndpoint)),
      issuer_(std::move(issuer)),
      registrationEndpoint_(std::move(registrationEndpoint)),
      endSessionEndpoint_(std::move(endSessionEndpoint)),
      discoveryDocument_(std::move(discoveryDocument)) {}

// The sixth argument, the empty document, selects the private constructor. On this path the
// authorization endpoint is always present.
VLKServiceConfiguration::VLKServiceConfiguration(platform::Url authorizationEndpoint, platform::Url tokenEndpoint,
                                                 std::optional<platform::Url> issuer,
                                                 std::optional<platform::Url> registrationEndpoint,
                                                 std::optional<platform::Url> endSessionEndpoint)
    : VLKServiceConfiguration(std::optional(std::move(authorizationEndpoint)), std::move(tokenEndpoint),
                              std::move(issuer), std::move(registrationEndpoint), std::move(endSessionEndpoint),
                              std::nullopt) {}

// Dereferencing the token endpoint relies on the document's own check, which demands a
// "token_endpoint" that parses as a URL. The document is passed on as a copy and must not be
// moved: the order in which arguments are evaluated is unspecified, so a move could empty it
// before the endpoints are read. The copy is cheap because it shares the JSON.
VLKServiceConfiguration::VLKServiceConfiguration(VLKServiceDiscovery discoveryDocument)
    : VLKServiceConfiguration(discoveryDocument.authorizationEndpoint(), *discoveryDocument.tokenEndpoint(),
                              discoveryDocument.issuer(), discoveryDocument.registrationEndpoint(),
                              discoveryDocument.endSessionEndpoint(), discoveryDocument) {}

// The issuer is not part of this text, and the document adds only its identity, not its members.
std::string VLKServiceConfiguration::description() const {
    return "VLKServiceConfiguration authorizationEndpoint: " + describing::url(authorizationEndpoint_) +
           ", tokenEndpoint: " + tokenEndpoint_.string() +
           ", registrationEndpoint: " + describing::url(registrationEndpoint_) +
           ", endSessionEndpoint: " + describing::url(endSessionEndpoint_) + ", discoveryDocument: [" +
           (discoveryDocument_ ? discoveryDocument_->description() : "(null)") + "]";
}

// Endpoints and document are stored side by side, under keys that initWithCoder must repeat. A
// missing authorization endpoint does not stop the writing; it shows only when the archive is
// read.
void VLKServiceConfiguration::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeURL("authorizationEndpoint", authorizationEndpoint_);
    writer.encodeURL("tokenEndpoint", tokenEndpoint_);
    writer.encodeURL("issuer", issuer_);
    writer.encodeURL("registrationEndpoint", registrationEndpoint_);
    writer.encodeURL("endSessionEndpoint", endSessionEndpoint_);
    writer.encodeObject("discoveryDocument", discoveryDocument_);
}

std::optional<VLKServiceConfiguration> VLKServiceConfiguration::initWithCoder(const VLKArchiveReader& reader) {
    auto authorizationEndpoint = reader.decodeURL("authorizationEndpoint");
    auto tokenEndpoint = reader.decodeURL("tokenEndpoint");
    auto issuer = reader.decodeURL("issuer");
    auto registrationEndpoint = reader.decodeURL("registrationEndpoint");
    auto endSessionEndpoint = reader.decodeURL("endSessionEndpoint");
    auto discoveryDocument = reader.decodeObject<VLKServiceDiscovery>("discoveryDocument");
    // Stricter than the discovery constructor: a document whose "authorization_endpoint" is the
    // number 42 passes its check and gives a configuration, but the archive of that configuration
    // is refused here. A missing issuer, document or other endpoint is no failure. The endpoints
    // come from their own keys and are not compared with the document's.
    if (!authorizationEndpoint || !tokenEndpoint) return std::nullopt;
    return VLKServiceConfiguration(std::move(authorizationEndpoint), std::move(*tokenEndpoint), std::move(issuer),
                                   std::move(registrationEndpoint), std::move(endSessionEndpoint),
                                   std::move(discoveryDocument));
}

}  // namespace velk::oidc
