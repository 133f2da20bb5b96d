/*
 * Holds the sign-out parameters as a request that can be opened in a browser, printed and
 * archived. The URL is not stored: endSessionRequestURL builds it from the parameters on each
 * call, and both externalUserAgentRequestURL and description go through it. encodeWithCoder and
 * initWithCoder have to use the same keys, or a saved field is not found again.
 */
#include "OidcClient/Core/VLKEndSessionRequest.h"

#include "OidcClient/Core/VLKAuthorizationRequest.h"
#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"

namespace velk::oidc {

VLKEndSessionRequest VLKEndSessionRequest::withGeneratedState(Parameters parameters) {
    // Changes the by-value copy, so the caller's own parameters keep their state. When the random
    // source fails, the request is still made, only without a state.
    parameters.state = generateState();
    return VLKEndSessionRequest(std::move(parameters));
}

std::optional<std::string> VLKEndSessionRequest::generateState() {
    return VLKAuthorizationRequest::generateState();
}

std::optional<platform::Url> VLKEndSessionRequest::endSessionRequestURL() const {
    if (!p_.configuration.endSessionEndpoint()) return std::nullopt;
    VLKURLQueryComponent query;
    // Absent optionals add nothing: with hint "abc", state "xyz" and no redirect URL, only
    // id_token_hint=abc and state=xyz follow the additional parameters.
    if (p_.additionalParameters) {
        for (const auto& [name, value] : *p_.additionalParameters) query.addParameter(name, value);
    }
    if (p_.idTokenHint) query.addParameter("id_token_hint", *p_.idTokenHint);
    if (p_.postLogoutRedirectURL) query.addParameter("post_logout_redirect_uri", p_.postLogoutRedirectURL->string());
    if (p_.state) query.addParameter("state", *p_.state);
    return query.URLByReplacingQueryInURL(*p_.configuration.endSessionEndpoint());
}

std::optional<platform::Url> VLKEndSessionRequest::externalUserAgentRequestURL() const {
    return endSessionRequestURL();
}

std::optional<std::string> VLKEndSessionRequest::redirectScheme() const {
    if (!p_.postLogoutRedirectURL) return std::nullopt;
    return p_.postLogoutRedirectURL->scheme();
}

std::string VLKEndSessionRequest::description() const {
    return "<VLKEndSessionRequest: " + describing::identity(this) +
           ", request: " + describing::url(endSessionRequestURL()) + ">";
}

void VLKEndSessionRequest::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeObject("configuration", std::optional(p_.configuration));
    writer.encodeString("id_token_hint", p_.idTokenHint);
    writer.encodeURL("post_logout_redirect_uri", p_.postLogoutRedirectURL);
    writer.encodeString("state", p_.state);
    writer.encodeStringMap("additionalParameters", p_.additionalParameters);
}

std::optional<VLKEndSessionRequest> VLKEndSessionRequest::initWithCoder(const VLKArchiveReader& reader) {
    auto configuration = reader.decodeObject<VLKServiceConfiguration>("configuration");
    // Only the configuration is required. The state is the archived one, not a fresh one, so a
    // restored request equals the saved one.
    if (!configuration) return std::nullopt;
    return VLKEndSessionRequest({
        .configuration = std::move(*configuration),
        .idTokenHint = reader.decodeString("id_token_hint"),
        .postLogoutRedirectURL = reader.decodeURL("post_logout_redirect_uri"),
        .state = reader.decodeString("state"),
        .additionalParameters = reader.decodeStringMap("additionalParameters"),
    });
}

}  // namespace velk::oidc
